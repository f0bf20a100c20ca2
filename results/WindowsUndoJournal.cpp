// The undo journal on Windows, where it is not kept yet: the journal's folder
// work (private folders, descriptor-relative opens, locks) is written for
// POSIX only. A replace there runs without a journal, as before journals
// existed, and undoing says why it cannot. Any thread.
#include "results/UndoJournal.h"

#include "engine/base/Exception.h"

namespace trawlix {

namespace {
constexpr char16_t kNoJournals[] = u"Undo is not available on Windows yet: a replace there keeps no journal";
}

std::string UndoFolderPath() { return {}; }

std::unique_ptr<TUndoJournal> TUndoJournal::Begin(const std::string&, const std::u16string&, const TUndoLimits&) {
    return nullptr;
}

TUndoJournal::~TUndoJournal() = default;

uint64_t TUndoJournal::Keep(const TReplaceItem&, std::string_view, std::string_view, IFileFlush&, bool, bool*) {
    throw Exception(kNoJournals);
}

void TUndoJournal::Written(uint64_t, const TFileIdentity&) {}

void TUndoJournal::Written(const std::vector<std::pair<uint64_t, TFileIdentity>>&) {}

void TUndoJournal::Dropped(uint64_t) {}

void TUndoJournal::Finish() {}

std::u16string TUndoJournal::Path() const { return {}; }

void TUndoJournal::Note(const std::string&) {}

TUndoOutcome UndoLastReplace(const std::string&) { throw Exception(kNoJournals); }

}  // namespace trawlix

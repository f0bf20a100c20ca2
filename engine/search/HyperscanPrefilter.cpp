// THyperscanPrefilter over Hyperscan 5.4's block mode: compiled on the
// thread that compiles the search, then scanned by any thread with a scratch
// space of its own.
#include "engine/search/HyperscanPrefilter.h"

#include <climits>

#ifdef TRAWLIX_HAVE_HYPERSCAN
#include <hs.h>
#endif

namespace trawlix {

#ifdef TRAWLIX_HAVE_HYPERSCAN

namespace {

// The first match ends the scan: whether there is one is all that is asked.
// Five words take 29; below this, compiling takes a tenth of a second at most.
constexpr size_t kMaxPositions = 256;

int StopAtFirst(unsigned int, unsigned long long, unsigned long long, unsigned int, void* found) {
    *static_cast<bool*>(found) = true;
    return 1;
}

hs_database_t* CompileDatabase(const std::string& expression, unsigned int flags, unsigned int mode) {
    hs_database_t* database = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_compile(expression.c_str(), flags, mode, nullptr, &database, &error) != HS_SUCCESS) {
        hs_free_compile_error(error);
        return nullptr;
    }
    return database;
}

}  // namespace

bool THyperscanPrefilter::Available() {
    // Whether this processor has the instructions the library was built for.
    static const bool valid = hs_valid_platform() == HS_SUCCESS;
    return valid;
}

std::unique_ptr<const THyperscanPrefilter> THyperscanPrefilter::For(std::u16string_view pattern, bool ignoreCase) {
    if (!Available()) return nullptr;
    const THyperscanPattern translated = TranslateForHyperscan(pattern, ignoreCase);
    if (translated.Kind == THyperscanPattern::hpSkipped) return nullptr;
    // Hyperscan's compile time grows steeply with the positions (seconds for
    // .{500}x.{500}), and the search would wait for it.
    if (translated.Positions > kMaxPositions) return nullptr;
    // No start offsets (they cost several times the scan) and one report
    // per expression. Prefilter mode may widen further what it cannot build
    // as written (large bounded repeats): still a superset.
    unsigned int flags = HS_FLAG_UTF8 | HS_FLAG_SINGLEMATCH;
    hs_database_t* database = nullptr;
    if (translated.Kind == THyperscanPattern::hpTaken)
        database = CompileDatabase(translated.Expression, flags, HS_MODE_BLOCK);
    if (!database) {
        flags |= HS_FLAG_PREFILTER;
        database = CompileDatabase(translated.Expression, flags, HS_MODE_BLOCK);
    }
    if (!database) return nullptr;
    // For large files looked at piece by piece; without it they are read whole.
    hs_database_t* streaming = CompileDatabase(translated.Expression, flags, HS_MODE_STREAM);
    return std::unique_ptr<const THyperscanPrefilter>(new THyperscanPrefilter(database, streaming, translated.Kind));
}

THyperscanPrefilter::~THyperscanPrefilter() {
    hs_free_database(static_cast<hs_database_t*>(FDatabase));
    if (FStreaming) hs_free_database(static_cast<hs_database_t*>(FStreaming));
}

THyperscanPrefilter::TScratch::~TScratch() {
    if (FScratch) hs_free_scratch(static_cast<hs_scratch_t*>(FScratch));
}

std::unique_ptr<THyperscanPrefilter::TScratch> THyperscanPrefilter::NewScratch() const {
    hs_scratch_t* scratch = nullptr;
    if (hs_alloc_scratch(static_cast<const hs_database_t*>(FDatabase), &scratch) != HS_SUCCESS) return nullptr;
    // One scratch space serves both databases once grown for the second.
    if (FStreaming && hs_alloc_scratch(static_cast<const hs_database_t*>(FStreaming), &scratch) != HS_SUCCESS) {
        hs_free_scratch(scratch);
        return nullptr;
    }
    return std::unique_ptr<TScratch>(new TScratch(scratch));
}

std::unique_ptr<THyperscanPrefilter::TStream> THyperscanPrefilter::NewStream(TScratch& scratch) const {
    if (!FStreaming || !scratch.FScratch) return nullptr;
    hs_stream_t* stream = nullptr;
    if (hs_open_stream(static_cast<const hs_database_t*>(FStreaming), 0, &stream) != HS_SUCCESS) return nullptr;
    return std::unique_ptr<TStream>(new TStream(stream, scratch.FScratch));
}

THyperscanPrefilter::TStream::~TStream() {
    // Closed without its end-of-text matches: nobody asks for them any more.
    if (FStream) hs_close_stream(static_cast<hs_stream_t*>(FStream), static_cast<hs_scratch_t*>(FScratch), nullptr, nullptr);
}

bool THyperscanPrefilter::TStream::Scan(std::string_view piece) {
    if (FFound || !FStream) return false;
    if (piece.size() > UINT_MAX) {
        FFound = true;
        return false;
    }
    const hs_error_t rc = hs_scan_stream(static_cast<hs_stream_t*>(FStream), piece.data(),
                                         static_cast<unsigned int>(piece.size()), 0,
                                         static_cast<hs_scratch_t*>(FScratch), StopAtFirst, &FFound);
    if (rc != HS_SUCCESS) FFound = true;  // a match ended the scan, or it cannot tell
    return !FFound;
}

bool THyperscanPrefilter::TStream::Finish() {
    if (FStream) {
        const hs_error_t rc = hs_close_stream(static_cast<hs_stream_t*>(FStream), static_cast<hs_scratch_t*>(FScratch),
                                              StopAtFirst, &FFound);
        FStream = nullptr;
        if (rc != HS_SUCCESS) FFound = true;
    }
    return FFound;
}

bool THyperscanPrefilter::MayMatch(std::string_view bytes, TScratch& scratch) const {
    if (bytes.size() > UINT_MAX) return true;
    bool found = false;
    const hs_error_t rc = hs_scan(static_cast<const hs_database_t*>(FDatabase), bytes.data(),
                                  static_cast<unsigned int>(bytes.size()), 0,
                                  static_cast<hs_scratch_t*>(scratch.FScratch), StopAtFirst, &found);
    if (rc == HS_SUCCESS) return found;
    return true;  // HS_SCAN_TERMINATED: a match; anything else: cannot tell
}

#else  // no Hyperscan in this build: no prefilter, every file to PCRE2

bool THyperscanPrefilter::Available() { return false; }

std::unique_ptr<const THyperscanPrefilter> THyperscanPrefilter::For(std::u16string_view, bool) { return nullptr; }

THyperscanPrefilter::~THyperscanPrefilter() = default;

THyperscanPrefilter::TScratch::~TScratch() = default;

std::unique_ptr<THyperscanPrefilter::TScratch> THyperscanPrefilter::NewScratch() const { return nullptr; }

bool THyperscanPrefilter::MayMatch(std::string_view, TScratch&) const { return true; }

std::unique_ptr<THyperscanPrefilter::TStream> THyperscanPrefilter::NewStream(TScratch&) const { return nullptr; }

THyperscanPrefilter::TStream::~TStream() = default;

bool THyperscanPrefilter::TStream::Scan(std::string_view) { return false; }

bool THyperscanPrefilter::TStream::Finish() { return true; }

#endif

}  // namespace trawlix

// TGrepWriter: FileFound, SearchEnded and the writing on the loop's thread,
// the listing on the writer's lister threads.
#include "cli/GrepWriter.h"

#include <algorithm>
#include <system_error>

#include "cli/Colour.h"
#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/files/TextFile.h"
#include "results/MatchingLines.h"
#include "results/TrawlixNodes.h"

namespace trawlix {

TGrepWriter::~TGrepWriter() {
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
        FToList.clear();
    }
    FWork.notify_all();
    for (std::thread& t : FListers) t.join();
}

void TGrepWriter::StartListers(const TTrawlixerNode& root) {
    FStarted = true;
    FSearch = root.Search();
    // The search's own helpers take the cores while it reads ahead; a few
    // listers keep up with what it finds.
    const unsigned n = std::min(std::thread::hardware_concurrency(), 4u);
    for (unsigned i = 0; n > 1 && i < n; ++i) {
        try {
            FListers.emplace_back([this] { ListerBody(); });
        } catch (const std::system_error&) {
            break;  // fewer listers, or none: the loop's thread lists
        }
    }
    if (FListers.empty()) FOwnRegExp = FSearch->NewExpression();
}

void TGrepWriter::List(TListing& listing, IRegExp2& regExp) const {
    try {
        TTextEncodingKind kind = tekAnsi;
        const auto text = std::make_shared<const std::u16string>(LoadTextFile(listing.Path, kind));
        const std::u16string_view t = *text;
        std::string& out = listing.Out;
        // Painted or plain, the same parts: the plain form stays byte for
        // byte what it was before there were colours.
        auto separator = [&] {
            if (FColour) AppendPainted(out, sgr::kSeparator, ":");
            else out += ':';
        };
        auto number = [&](size_t n) {
            if (FColour) AppendPainted(out, sgr::kNumber, std::to_string(n));
            else out += std::to_string(n);
        };
        std::string prefix;
        if (FColour) AppendPainted(prefix, sgr::kFileName, EncodeOutput(listing.Path));
        else prefix = EncodeOutput(listing.Path);
        WalkMatchingLines(t, regExp, [&](const TMatchingLine& line) {
            out += prefix;
            separator();
            number(static_cast<size_t>(line.LineNumber));
            separator();
            // Columns count bytes of the line's UTF-8 form from 1, as editors
            // and ripgrep count them, whatever the output's charset.
            if (FColumn) {
                number(Utf16ToUtf8(t.substr(line.Start, line.FirstMatch - line.Start)).size() + 1);
                separator();
            }
            const std::u16string_view lineText = t.substr(line.Start, line.End - line.Start);
            if (FColour) AppendMarked(out, lineText, line.Start, line.Spans);
            else out += EncodeOutput(lineText);
            out += '\n';
        });
    } catch (const std::exception& e) {
        listing.Out.clear();
        listing.Error = MessageOf(e);
    }
}

void TGrepWriter::ListerBody() {
    // Made lazily, and only here: the object stays on this thread.
    std::unique_ptr<IRegExp2> regExp;
    for (;;) {
        std::shared_ptr<TListing> listing;
        {
            std::unique_lock lock(FMutex);
            FWork.wait(lock, [&] { return FStopping || !FToList.empty(); });
            if (FStopping) return;
            listing = std::move(FToList.front());
            FToList.pop_front();
        }
        try {
            if (!regExp) regExp = FSearch->NewExpression();
            List(*listing, *regExp);
        } catch (const std::exception& e) {
            listing->Error = MessageOf(e);
        }
        {
            std::lock_guard lock(FMutex);
            listing->Done = true;
        }
        FDone.notify_all();
    }
}

void TGrepWriter::WriteReady(bool wait, size_t keep) {
    while (!FPending.empty()) {
        {
            std::unique_lock lock(FMutex);
            if (!FPending.front()->Done) {
                if (!wait || FPending.size() <= keep) return;
                FDone.wait(lock, [&] { return FPending.front()->Done; });
            }
        }
        const std::shared_ptr<TListing> listing = std::move(FPending.front());
        FPending.pop_front();
        if (!listing->Error.empty()) throw Exception(listing->Path + u": " + listing->Error);
        FOut << listing->Out;
    }
}

void TGrepWriter::FileFound(const TTrawlixerNode& root, const std::u16string& path, std::span<const int32_t>) {
    if (!FStarted) StartListers(root);
    auto listing = std::make_shared<TListing>(path);
    if (FListers.empty()) {
        List(*listing, *FOwnRegExp);
        listing->Done = true;
        FPending.push_back(std::move(listing));
        WriteReady(false, 0);
        return;
    }
    FPending.push_back(listing);
    {
        std::lock_guard lock(FMutex);
        FToList.push_back(std::move(listing));
    }
    FWork.notify_one();
    WriteReady(FPending.size() > kMaxPending, kMaxPending);
}

bool TGrepWriter::Ready() {
    const size_t pending = FPending.size();
    WriteReady(false, 0);
    return FPending.size() != pending;
}

void TGrepWriter::SearchEnded(TTrawlixerNode&) { WriteReady(true, 0); }

}  // namespace trawlix

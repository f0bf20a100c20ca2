// The preview of a replacement, on its own worker thread. Each file is read
// as the replace reads it and its matches visited as the replace visits
// them, so that the counts and lines are what the replace would do to the
// file as it is now; nothing is written. The worker owns its expression
// object; the snapshot is shared under FMutex.
#include "results/ReplacePreview.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/base/Exception.h"
#include "engine/regex/RegExp.h"
#include "engine/files/TextFile.h"
#include "results/TrawlixNodes.h"

namespace trawlix {
namespace {

// Lines are shown cut to this many code units, so a minified file's one
// line does not fill the list.
constexpr size_t kShownLine = 400;

// Thrown by a visitor when the preview is stopped in the middle of a file.
struct TStopped {};

bool IsBreak(char16_t c) { return c == u'\n' || c == u'\r'; }

std::u16string Shown(std::u16string text) {
    if (text.size() > kShownLine) {
        text.resize(kShownLine);
        text += u"\u2026";
    }
    return text;
}

}  // namespace

std::vector<std::u16string> TReplacePreview::FilesOf(TTrawlixerNode& root) {
    std::vector<std::u16string> files;
    std::set<std::pair<uint64_t, uint64_t>> seen;
    TTreeNode* end = nullptr;
    for (const TTreeNode* n = &root; n && !end; n = n->Parent()) end = n->GetNextSibling();
    for (TTreeNode* node = root.GetFirstChild(); node && node != end; node = node->GetNext()) {
        auto* file = dynamic_cast<TTrawlixMatchNode*>(node);
        if (!file || !file->Found().Known) continue;
        if (!seen.insert({file->Found().Dev, file->Found().Ino}).second) continue;
        files.push_back(file->FilePath());
    }
    return files;
}

TReplacePreview::TReplacePreview(std::vector<std::u16string> files, std::shared_ptr<const TCompiledSearch> search,
                                 std::u16string replaceWith, size_t maxLines, std::function<void()> changed)
    : FFiles(std::move(files)),
      FSearch(std::move(search)),
      FReplaceWith(std::move(replaceWith)),
      FMaxLines(maxLines),
      FChanged(std::move(changed)) {
    FState.FilesTotal = static_cast<int64_t>(FFiles.size());
    FThread = std::thread([this] { Run(); });
}

TReplacePreview::~TReplacePreview() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
}

TPreviewSnapshot TReplacePreview::Snapshot() {
    std::lock_guard lock(FMutex);
    FToldChange = false;
    return FState;
}

void TReplacePreview::Changed() {
    if (FChanged && !FToldChange.exchange(true)) FChanged();
}

void TReplacePreview::Run() {
    std::unique_ptr<IRegExp2> regExp;
    try {
        if (!FSearch) throw Exception(std::u16string(u"No search to preview"));
        regExp = FSearch->NewExpression();
    } catch (const Exception& e) {
        {
            std::lock_guard lock(FMutex);
            FState.Error = e.Message();
            FState.Done = true;
        }
        FFinished = true;
        Changed();
        return;
    }
    for (const std::u16string& path : FFiles) {
        if (FStop) break;
        int64_t matches = 0;
        bool failed = false;
        std::vector<TPreviewLine> lines;
        try {
            const TTextFileContent content = LoadTextFileContent(path);
            if (!content.Opened) {
                failed = true;
            } else {
                const std::u16string& text = content.Text;
                bool wantLines = false;
                {
                    std::lock_guard lock(FMutex);
                    wantLines = FState.Lines.size() < FMaxLines;
                }
                // The lines that the current run of changes touches, and the
                // text of those lines with the changes made so far.
                size_t spanStart = 0, spanEnd = 0, copied = 0;
                bool open = false;
                std::u16string after;
                int64_t lineOfSpan = 1, line = 1;
                size_t counted = 0;  // line breaks counted up to here
                auto lineAt = [&](size_t pos) {
                    for (; counted < pos; ++counted)
                        if (text[counted] == u'\n' || (text[counted] == u'\r' && (counted + 1 >= text.size() ||
                                                                                  text[counted + 1] != u'\n')))
                            ++line;
                    return line;
                };
                auto close = [&] {
                    if (!open) return;
                    after.append(text, copied, spanEnd - copied);
                    if (lines.size() + 0 < FMaxLines)
                        lines.push_back({path, lineOfSpan, Shown(text.substr(spanStart, spanEnd - spanStart)),
                                         Shown(after)});
                    open = false;
                };
                regExp->ForEachReplacement(text, FReplaceWith, [&](int32_t start, int32_t end, std::u16string_view with) {
                    if (FStop) throw TStopped{};
                    const auto s = static_cast<size_t>(start), e = static_cast<size_t>(end);
                    if (std::u16string_view(text).substr(s, e - s) == with) return;
                    ++matches;
                    if (!wantLines || lines.size() >= FMaxLines) return;
                    if (open && s > spanEnd) close();
                    if (!open) {
                        spanStart = s;
                        while (spanStart > 0 && !IsBreak(text[spanStart - 1])) --spanStart;
                        lineOfSpan = lineAt(spanStart);
                        after.clear();
                        copied = spanStart;
                        open = true;
                    }
                    spanEnd = std::max(spanEnd, e);
                    while (spanEnd < text.size() && !IsBreak(text[spanEnd])) ++spanEnd;
                    after.append(text, copied, s - copied);
                    after.append(with);
                    copied = e;
                });
                close();
            }
        } catch (const TStopped&) {
            break;
        } catch (...) {
            // A file that cannot be read, or whose matching cannot be carried
            // out: the replace would leave it or stop at it, and says why.
            failed = true;
            matches = 0;
            lines.clear();
        }
        {
            std::lock_guard lock(FMutex);
            ++FState.FilesRead;
            if (failed) ++FState.FilesFailed;
            if (matches > 0) {
                FState.Matches += matches;
                ++FState.Files;
            }
            for (TPreviewLine& l : lines) {
                if (FState.Lines.size() >= FMaxLines) break;
                FState.Lines.push_back(std::move(l));
            }
        }
        Changed();
    }
    {
        std::lock_guard lock(FMutex);
        FState.Done = !FStop;
    }
    FFinished = true;
    // The last word is always told, also when an earlier one was not taken.
    FToldChange = false;
    Changed();
}

}  // namespace trawlix

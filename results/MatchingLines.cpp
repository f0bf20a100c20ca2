// Matching lines of a file node (the rule shared with the front ends),
// DetabLine and the text of a line node. UI thread only, but for the rule.
#include "results/MatchingLines.h"

#include <cstdint>
#include <cstdio>
#include <span>

#include "engine/base/Exception.h"
#include "engine/files/TextFile.h"
#include "engine/regex/RegExp.h"
#include "results/TrawlixNodes.h"

namespace trawlix {

namespace {

// The settings accept any integer for the tab width. A width below 1 would
// make the tab step divide by zero or never reach the next stop, so it is
// taken as 1: each tab then becomes exactly one blank. A width above
// kMaxTabSize is taken as kMaxTabSize, and the blanks that a line's tabs add
// stop at kMaxTabGrowth, after which each further tab is one blank: a line
// is shown, so its expansion must not take more memory than the file did
// (three tabs at width 2^31 asked for 6 GiB).
constexpr size_t kMaxTabSize = 256;
constexpr size_t kMaxTabGrowth = size_t(1) << 20;
size_t EffectiveTabSize() {
    if (TabSize < 1) return 1;
    return static_cast<size_t>(TabSize) > kMaxTabSize ? kMaxTabSize : static_cast<size_t>(TabSize);
}

bool IsTerminator(char16_t c) { return c == u'\r' || c == u'\n'; }

}  // namespace

int32_t DetabLine(std::u16string& Line) {
    const size_t tabSize = EffectiveTabSize();
    const size_t firstTab = Line.find(u'\t');
    // Most lines hold no tab at all: they stay as they are, and only the run
    // of leading blanks has to be measured.
    if (firstTab == std::u16string::npos) {
        size_t indent = Line.find_first_not_of(u' ');
        if (indent == std::u16string::npos) indent = Line.size();
        return static_cast<int32_t>(indent);
    }

    std::u16string out;
    out.reserve(Line.size() + tabSize);
    out.append(Line, 0, firstTab);
    // A tab is there, so something other than a blank is found.
    size_t indent = Line.find_first_not_of(u' ');
    bool inIndent = indent == firstTab;
    for (size_t i = firstTab; i < Line.size(); ++i) {
        const char16_t c = Line[i];
        if (c == u'\t') {
            const size_t column = out.size();
            const size_t grown = column - i;  // blanks added so far beyond the tabs
            const size_t step = tabSize - column % tabSize;
            out.append(grown + step - 1 > kMaxTabGrowth ? 1 : step, u' ');
        } else {
            if (inIndent && c != u' ') {
                inIndent = false;
                indent = out.size();
            }
            out.push_back(c);
        }
    }
    if (inIndent) indent = out.size();
    Line = std::move(out);
    return indent > INT32_MAX ? INT32_MAX : static_cast<int32_t>(indent);
}

std::u16string LineNodeText(int32_t lineNumber, const std::u16string& detabbedLine) {
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%.6d", static_cast<int>(lineNumber));
    std::u16string text;
    text.reserve(static_cast<size_t>(length) + 1 + detabbedLine.size());
    text.append(digits, digits + length);
    text += u'\u2022';
    text += detabbedLine;
    return text;
}

int32_t WalkMatchingLines(std::u16string_view t, IRegExp2& regExp,
                          const std::function<void(const TMatchingLine&)>& onLine) {
    // The matches come one at a time, in text order, and the lines are walked
    // up to each one; nothing of a match is kept once its line is known, so
    // a listing needs memory for one match however many a text holds, and
    // stays linear in the text and the matches.
    const size_t length = t.size();
    int32_t lineNumber = 0;
    size_t start = 0;  // the current line: its characters, start to end - 1
    size_t end = 0;
    size_t next = 0;   // where the line after it begins
    bool listed = false;
    auto openLine = [&] {
        start = next;
        end = start;
        while (end < length && !IsTerminator(t[end])) ++end;
        next = end;
        if (next < length) next += (t[next] == u'\r' && next + 1 < length && t[next + 1] == u'\n') ? 2 : 1;
        ++lineNumber;
        listed = false;
    };
    regExp.ForEachMatch(t, [&](std::span<const int32_t> offsets) {
        const size_t at = static_cast<size_t>(offsets[0]);
        while ((lineNumber == 0 || at >= next) && next < length) openLine();
        // A match on a terminator, or after the last line, lists nothing.
        if (lineNumber > 0 && !listed && at >= start && at < end) {
            listed = true;
            onLine(TMatchingLine{lineNumber, start, end, at});
        }
        return true;
    });
    while (next < length) openLine();
    return lineNumber;
}

std::unique_ptr<IRegExp2> LineListingRegExp(const std::u16string& pattern, bool ignoreCase, bool multiLine) {
    TSearchOptions options;
    options.Pattern = pattern;
    options.IgnoreCase = ignoreCase;
    options.MultiLine = multiLine;
    return CreateSearchRegExp(options);
}

std::unique_ptr<IRegExp2> LineListingRegExp(const TTrawlixerNode& root) { return CreateSearchRegExp(root.SearchOptions()); }

void TTrawlixMatchNode::DoDblClick() {
    if (FMatchingLinesLoaded) return;

    TTextEncodingKind kind = tekAnsi;
    const auto text = std::make_shared<const std::u16string>(LoadTextFile(FFilePath, kind));
    TTrawlixerNode* root = RootOf(this);
    if (!root) throw Exception(std::u16string(u"File node without a search: ") + FFilePath);
    const std::unique_ptr<IRegExp2> regExp = LineListingRegExp(*root);

    NextNodeClass = &MakeNodeOf<TTrawlixLineNode>;
    TTreeNodes* nodes = Owner();
    {
        TUpdateBracket bracket(nodes);
        const std::u16string& t = *text;
        FLines = WalkMatchingLines(t, *regExp, [&](const TMatchingLine& line) {
            // Only listed lines are copied; the rest of the text is never cut
            // into strings.
            std::u16string copy(t, line.Start, line.End - line.Start);
            const int32_t indent = DetabLine(copy);
            auto* node = dynamic_cast<TTrawlixLineNode*>(nodes->AddChild(this, LineNodeText(line.LineNumber, copy)));
            if (!node) throw Exception(std::u16string(u"The tree did not make a line node"));
            SetNodeImage(node, niMatchLine);
            node->FLineNumber = line.LineNumber;
            node->FIndentLevel = indent;
        });
        Expand(false);
    }
    FMatchingLinesLoaded = true;
}

}  // namespace trawlix

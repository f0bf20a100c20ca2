// Matching lines of a file node (the rule shared with the front ends),
// DetabLine and the text of a line node. UI thread only, but for the rule.
#include "results/MatchingLines.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "engine/base/Exception.h"
#include "engine/files/TextFile.h"
#include "engine/regex/RegExp.h"
#include "engine/search/CompiledSearch.h"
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
size_t EffectiveTabSize(int32_t tabSize) {
    if (tabSize < 1) return 1;
    return static_cast<size_t>(tabSize) > kMaxTabSize ? kMaxTabSize : static_cast<size_t>(tabSize);
}

bool IsTerminator(char16_t c) { return c == u'\r' || c == u'\n'; }

}  // namespace

int32_t DetabLine(std::u16string& Line, int32_t TabSize) { return DetabLine(Line, TabSize, {}); }

int32_t DetabLine(std::u16string& Line, int32_t TabSize, std::span<size_t> positions) {
    const size_t tabSize = EffectiveTabSize(TabSize);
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
    // Places before the first tab do not move.
    size_t p = 0;
    while (p < positions.size() && positions[p] < firstTab) ++p;
    auto movePositions = [&](size_t i) {
        while (p < positions.size() && positions[p] <= i) positions[p++] = out.size();
    };
    // A tab is there, so something other than a blank is found.
    size_t indent = Line.find_first_not_of(u' ');
    bool inIndent = indent == firstTab;
    for (size_t i = firstTab; i < Line.size(); ++i) {
        movePositions(i);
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
    movePositions(Line.size());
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

namespace {

// The walk behind WalkMatchingLines; onLine returns false to stop it.
int32_t WalkLines(std::u16string_view t, IRegExp2& regExp, const std::function<bool(const TMatchingLine&)>& onLine) {
    // The matches come one at a time, in text order, and the lines are walked
    // up to each one; nothing of a match is kept once its line is known, but
    // for what it covers of the current line, so a listing needs memory for
    // one line's spans however many matches a text holds, and stays linear in
    // the text and the matches.
    const size_t length = t.size();
    int32_t lineNumber = 0;
    size_t start = 0;  // the current line: its characters, start to end - 1
    size_t end = 0;
    size_t next = 0;   // where the line after it begins
    bool listed = false;
    bool stopped = false;
    size_t firstMatch = 0;
    size_t covered = 0;  // where the last match ended
    std::vector<TMatchSpan> spans;
    auto addSpan = [&](size_t from, size_t to) {
        if (to > end) to = end;
        if (from >= to) return;
        if (!spans.empty() && spans.back().End == from) spans.back().End = to;
        else if (spans.size() < kMaxMatchSpans) spans.push_back(TMatchSpan{from, to});
    };
    auto report = [&] {
        if (listed && !stopped) stopped = !onLine(TMatchingLine{lineNumber, start, end, firstMatch, spans});
        listed = false;
    };
    auto openLine = [&] {
        report();
        start = next;
        end = start;
        while (end < length && !IsTerminator(t[end])) ++end;
        next = end;
        if (next < length) next += (t[next] == u'\r' && next + 1 < length && t[next + 1] == u'\n') ? 2 : 1;
        ++lineNumber;
        spans.clear();
        // A match that began above may run on into this line.
        addSpan(start, covered);
    };
    regExp.ForEachMatch(t, [&](std::span<const int32_t> offsets) {
        const size_t at = static_cast<size_t>(offsets[0]);
        const size_t to = static_cast<size_t>(offsets[1]);
        while ((lineNumber == 0 || at >= next) && next < length && !stopped) openLine();
        // A match on a terminator, or after the last line, lists nothing.
        if (lineNumber > 0 && at >= start && at < end) {
            if (!listed) firstMatch = at;
            listed = true;
            addSpan(at, to);
        }
        if (to > covered) covered = to;
        return !stopped;
    });
    report();
    while (next < length && !stopped) openLine();
    return lineNumber;
}

// Where the spans of line begin and end, counted from the line's start, into
// positions (reused from line to line).
void SpanPositions(const TMatchingLine& line, std::vector<size_t>& positions) {
    positions.clear();
    for (const TMatchSpan& s : line.Spans) {
        positions.push_back(s.Start - line.Start);
        positions.push_back(s.End - line.Start);
    }
}

// The length of the number and the bullet that LineNodeText puts first.
size_t LineNodePrefix(int32_t lineNumber) {
    size_t digits = 1;
    for (int64_t n = lineNumber < 0 ? -int64_t(lineNumber) : lineNumber; n >= 10; n /= 10) ++digits;
    return std::max<size_t>(digits, 6) + (lineNumber < 0 ? 1 : 0) + 1;
}

// Those positions, moved by DetabLine, as spans of the line node's text.
std::vector<TTextSpan> NodeSpans(int32_t lineNumber, const std::vector<size_t>& positions) {
    const size_t prefix = LineNodePrefix(lineNumber);
    std::vector<TTextSpan> spans;
    spans.reserve(positions.size() / 2);
    for (size_t i = 0; i + 1 < positions.size(); i += 2) {
        // Text beyond what an int indexes gets no spans.
        const size_t from = prefix + positions[i];
        const size_t to = prefix + positions[i + 1];
        if (to > INT32_MAX) break;
        spans.push_back(TTextSpan{static_cast<int32_t>(from), static_cast<int32_t>(to)});
    }
    return spans;
}

}  // namespace

int32_t WalkMatchingLines(std::u16string_view t, IRegExp2& regExp,
                          const std::function<void(const TMatchingLine&)>& onLine) {
    return WalkLines(t, regExp, [&](const TMatchingLine& line) {
        onLine(line);
        return true;
    });
}

int32_t FirstMatchingLine(std::u16string_view text, IRegExp2& regExp) {
    int32_t first = 0;
    WalkLines(text, regExp, [&](const TMatchingLine& line) {
        first = line.LineNumber;
        return false;
    });
    return first;
}

std::unique_ptr<IRegExp2> LineListingRegExp(const TSearchOptions& options) {
    return TCompiledSearch::Compile(options)->NewExpression();
}

std::unique_ptr<IRegExp2> LineListingRegExp(const TTrawlixerNode& root) { return root.Search()->NewExpression(); }

void TTrawlixMatchNode::DoDblClick() {
    if (FMatchingLinesLoaded) return;

    TTextEncodingKind kind = tekAnsi;
    const auto text = std::make_shared<const std::u16string>(LoadTextFile(FFilePath, kind));
    TTrawlixerNode* root = RootOf(this);
    if (!root) throw Exception(std::u16string(u"File node without a search: ") + FFilePath);
    const std::unique_ptr<IRegExp2> regExp = LineListingRegExp(*root);

    TTreeNodes* nodes = Owner();
    {
        TUpdateBracket bracket(nodes);
        const std::u16string& t = *text;
        std::vector<size_t> positions;
        FLines = WalkMatchingLines(t, *regExp, [&](const TMatchingLine& line) {
            // Only listed lines are copied; the rest of the text is never cut
            // into strings.
            std::u16string copy(t, line.Start, line.End - line.Start);
            SpanPositions(line, positions);
            const int32_t indent = DetabLine(copy, root->Settings.TabSize, positions);
            auto* node = dynamic_cast<TTrawlixLineNode*>(
                nodes->AddChild(this, LineNodeText(line.LineNumber, copy), &MakeNodeOf<TTrawlixLineNode>));
            if (!node) throw Exception(std::u16string(u"The tree did not make a line node"));
            node->FMatchSpans = NodeSpans(line.LineNumber, positions);
            SetNodeImage(node, niMatchLine);
            node->FLineNumber = line.LineNumber;
            node->FIndentLevel = indent;
        });
        Expand(false);
    }
    FMatchingLinesLoaded = true;
}

}  // namespace trawlix

// The colour decision and the painted forms of trawlix-find's lines. Any
// thread (the tree: the loop's thread, which owns it).
#include "cli/Colour.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "results/TrawlixNodes.h"

namespace trawlix {

bool UseColour(TColorMode mode, bool outIsTerminal) {
    switch (mode) {
        case TColorMode::Always: return true;
        case TColorMode::Never: return false;
        case TColorMode::Auto: break;
    }
    if (!outIsTerminal) return false;
    const char* noColor = std::getenv("NO_COLOR");
    if (noColor && *noColor) return false;
    const char* term = std::getenv("TERM");
    // An unset TERM still allows colour; only the exact value "dumb" refuses it.
    return !(term && std::strcmp(term, "dumb") == 0);
}

// Appends text as it stands, so callers encode it first.
void AppendPainted(std::string& out, std::string_view sequence, std::string_view text) {
    out += sequence;
    out += text;
    out += sgr::kReset;
}

// Walks the spans once, with at as the end of the last painted part. Spans must be ordered,
// disjoint and not start before offset, or the unsigned subtractions wrap.
void AppendMarked(std::string& out, std::u16string_view text, size_t offset, std::span<const TMatchSpan> spans) {
    size_t at = 0;
    for (const TMatchSpan& s : spans) {
        const size_t from = s.Start - offset;
        const size_t to = s.End - offset;
        // Cut first, then encode: the spans count UTF-16 units, which need not match the encoded
        // bytes.
        out += EncodeOutput(text.substr(at, from - at));
        AppendPainted(out, sgr::kMatch, EncodeOutput(text.substr(from, to - from)));
        at = to;
    }
    out += EncodeOutput(text.substr(at));
}

namespace {

void AppendLineNode(std::string& out, const TTrawlixLineNode& line) {
    const std::u16string& text = line.Text();
    const size_t bullet = text.find(u'\u2022');
    // A line node without a bullet is written unpainted, its match spans unused.
    if (bullet == std::u16string::npos) {
        out += EncodeOutput(text);
        return;
    }
    AppendPainted(out, sgr::kNumber, EncodeOutput(std::u16string_view(text).substr(0, bullet)));
    AppendPainted(out, sgr::kSeparator, EncodeOutput(u"\u2022"));
    std::vector<TMatchSpan> spans;
    spans.reserve(line.MatchSpans().size());
    for (const TTextSpan& s : line.MatchSpans())
        spans.push_back(TMatchSpan{static_cast<size_t>(s.Start), static_cast<size_t>(s.End)});
    // The node's spans count from the start of its whole text, hence the offset. With "12•a
    // needle" the bullet is at 2 and the offset 3, so span 5 to 11 paints 2 to 8 of "a needle".
    AppendMarked(out, std::u16string_view(text).substr(bullet + 1), bullet + 1, spans);
}

// Recurses once per tree level, two spaces deeper each time.
void Append(std::string& out, const TTreeNode* node, int depth) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    if (const auto* line = dynamic_cast<const TTrawlixLineNode*>(node)) AppendLineNode(out, *line);
    else out += EncodeOutput(node->Text());
    out += '\n';
    for (const TTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) Append(out, c, depth + 1);
}

}  // namespace

// A null node gives an empty string; siblings of node are left out.
std::string PaintedSubtreeText(const TTreeNode* node) {
    std::string out;
    if (node) Append(out, node, 0);
    return out;
}

}  // namespace trawlix

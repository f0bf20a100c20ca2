// Context lines around a line node: the lines near it, the less indented
// lines above it that enclose it, and the marks that tell whether lines are
// hidden next to a context line. UI thread only.
#include "results/TrawlixNodes.h"

#include <algorithm>
#include <array>

#include "engine/base/Exception.h"
#include "engine/files/TextFile.h"

namespace trawlix {

namespace {

constexpr int32_t kContextRadius = 5;
// Indentation widths from 0 to 127 can enclose a line; deeper ones are never
// looked for, which keeps the table fixed in size.
constexpr int32_t kOutlineWidths = 128;

bool IsTerminator(char16_t c) { return c == u'\r' || c == u'\n'; }

constexpr TTreeNodeClass kLineClass = &MakeNodeOf<TTrawlixLineNode>;

}  // namespace

// One activation of a line node: the outline table and the insertion of
// context lines among the opened node's siblings.
struct TContextBuilder {
    struct TOutlineEntry {
        int32_t LineNumber = -1;
        int32_t Width = 0;
        std::u16string Text;
    };

    TContextBuilder(TTrawlixLineNode* opened, TTrawlixMatchNode* file, int32_t tabSize)
        : Opened(opened), File(file), Nodes(opened->Owner()), TabSize(tabSize) {}

    TTrawlixLineNode* Opened;
    TTrawlixMatchNode* File;
    TTreeNodes* Nodes;
    const int32_t TabSize;
    std::array<TOutlineEntry, kOutlineWidths> Outline;

    // Children of a file node are line nodes only; anything else means the
    // tree was built by someone else's rules.
    static int32_t LineOf(TTreeNode* node) {
        auto* line = dynamic_cast<TTrawlixLineNode*>(node);
        if (!line) throw Exception(std::u16string(u"A file node holds a node that is not a line"));
        return line->FLineNumber;
    }

    void Run(const std::u16string& text) {
        const int64_t opened = Opened->FLineNumber;
        const int32_t level = Opened->FIndentLevel;
        const size_t length = text.size();
        int64_t lineNumber = 0;
        size_t start = 0;
        std::u16string line;
        while (start < length && lineNumber < opened + kContextRadius) {
            ++lineNumber;
            size_t end = start;
            while (end < length && !IsTerminator(text[end])) ++end;

            line.assign(text, start, end - start);
            const bool empty = line.empty();
            const int32_t width = DetabLine(line, TabSize);
            if (lineNumber < opened && !empty && width < level && width < kOutlineWidths) {
                TOutlineEntry& entry = Outline[static_cast<size_t>(width)];
                entry.LineNumber = static_cast<int32_t>(lineNumber);
                entry.Width = width;
                entry.Text = line;
            }
            if ((lineNumber >= opened - kContextRadius && lineNumber < opened) ||
                (lineNumber > opened && lineNumber <= opened + kContextRadius))
                AddContextLine(static_cast<int32_t>(lineNumber), line, width);

            if (end < length) end += (text[end] == u'\r' && end + 1 < length && text[end + 1] == u'\n') ? 2 : 1;
            start = end;
        }

        // An entry whose line lies above a later, less indented one is cut
        // off from the opened line by it and does not enclose it.
        int32_t last = -1;
        const int32_t widths = std::min(level, kOutlineWidths);
        for (int32_t k = 0; k < widths; ++k) {
            const TOutlineEntry& entry = Outline[static_cast<size_t>(k)];
            if (entry.LineNumber > last) {
                last = entry.LineNumber;
                AddContextLine(entry.LineNumber, entry.Text, entry.Width);
            }
        }
    }

    // Searches outward from the opened node, so that only the siblings
    // between it and the new line are passed.
    void AddContextLine(int32_t n, const std::u16string& text, int32_t width) {
        const int32_t opened = Opened->FLineNumber;
        TTreeNode* current = Opened;
        if (n < opened) {
            while (current && LineOf(current) > n) current = current->GetPrevSibling();
        } else {
            while (current && LineOf(current) < n) current = current->GetNextSibling();
        }
        if (current && LineOf(current) == n) return;

        std::u16string nodeText = LineNodeText(n, text);
        TTreeNode* made;
        if (n < opened) {
            // current lies before the opened node, so it has a next sibling.
            made = current ? Nodes->Insert(current->GetNextSibling(), std::move(nodeText), kLineClass)
                           : Nodes->AddChildFirst(File, std::move(nodeText), kLineClass);
        } else {
            made = current ? Nodes->Insert(current, std::move(nodeText), kLineClass)
                           : Nodes->AddChild(File, std::move(nodeText), kLineClass);
        }
        auto* node = dynamic_cast<TTrawlixLineNode*>(made);
        if (!node) throw Exception(std::u16string(u"The tree did not make a line node"));
        SetNodeImage(node, niContextGap);
        node->FLineNumber = n;
        node->FIndentLevel = width;
    }
};

void TTrawlixLineNode::DoDblClick() {
    auto* file = dynamic_cast<TTrawlixMatchNode*>(Parent());
    if (!file) return;  // a line node away from its file has nothing to show

    const TTrawlixerNode* root = RootOf(file);
    TContextBuilder builder(this, file, root ? root->Settings.TabSize : TRootSettings{}.TabSize);
    TTextEncodingKind kind = tekAnsi;
    const std::u16string text = LoadTextFile(file->FilePath(), kind);

    TUpdateBracket bracket(Owner());
    builder.Run(text);
    UpdateGapMarks();
}

void TTrawlixLineNode::UpdateGapMarks() {
    auto* file = dynamic_cast<TTrawlixMatchNode*>(Parent());
    if (!file) return;
    const int64_t lines = file->Lines();
    for (TTreeNode* child = file->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->ImageIndex() != niContextGap) continue;
        const int64_t own = TContextBuilder::LineOf(child);
        TTreeNode* prev = child->GetPrevSibling();
        TTreeNode* next = child->GetNextSibling();
        const bool nothingBefore = prev ? TContextBuilder::LineOf(prev) == own - 1 : own == 1;
        const bool nothingAfter = next ? TContextBuilder::LineOf(next) == own + 1 : own >= lines;
        if (nothingBefore && nothingAfter) SetNodeImage(child, niContextClosed);
    }
}

}  // namespace trawlix

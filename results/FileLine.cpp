// FileLineOf. UI thread only.
#include "results/FileLine.h"

#include "engine/files/TextFile.h"
#include "results/MatchingLines.h"
#include "results/TrawlixNodes.h"

namespace trawlix {

namespace {

// Maps a node to a path and a line number of at least 1. A line node answers from its own number
// and the nearest match node above it; a match node answers from its listed children, or by
// reading the file and matching only as far as the first hit.
int32_t FirstLineOf(TTrawlixMatchNode& file) {
    if (file.MatchingLinesLoaded()) {
        // Context lines can stand among the children too, under another image, so the image picks
        // out the matching lines.
        for (TTreeNode* n = file.GetFirstChild(); n; n = n->GetNextSibling())
            if (auto* line = dynamic_cast<TTrawlixLineNode*>(n); line && line->ImageIndex() == niMatchLine)
                return line->LineNumber();
        return 1;
    }
    TTrawlixerNode* root = RootOf(&file);
    if (!root) return 1;
    TTextEncodingKind kind = tekAnsi;
    const std::u16string text = LoadTextFile(file.FilePath(), kind);
    const int32_t first = FirstMatchingLine(text, *LineListingRegExp(*root));
    return first > 0 ? first : 1;
}

}  // namespace

std::optional<TFileLine> FileLineOf(TTreeNode* node) {
    if (auto* line = dynamic_cast<TTrawlixLineNode*>(node)) {
        TTreeNode* up = line->Parent();
        while (up && !dynamic_cast<TTrawlixMatchNode*>(up)) up = up->Parent();
        auto* file = dynamic_cast<TTrawlixMatchNode*>(up);
        if (!file) return std::nullopt;
        return TFileLine{file->FilePath(), line->LineNumber() > 0 ? line->LineNumber() : 1};
    }
    if (auto* file = dynamic_cast<TTrawlixMatchNode*>(node)) return TFileLine{file->FilePath(), FirstLineOf(*file)};
    return std::nullopt;
}

}  // namespace trawlix

// Tree dumps. UI thread only.
#include "results/TreeText.h"

namespace trawlix {

namespace {

// Writes the node's own line before recursing into its children, so parents precede their
// subtrees; node must not be null.
void Append(std::u16string& out, const TTreeNode* node, int depth, const TTreeTextOptions& options) {
    out.append(static_cast<size_t>(depth) * 2, u' ');
    out += node->Text();
    if (options.Images) {
        std::string img = " [" + std::to_string(node->ImageIndex()) + "]";
        // Digits, minus sign, blank and brackets are ASCII, so widening char by char gives valid
        // UTF-16.
        out.append(img.begin(), img.end());
    }
    out += u'\n';
    for (const TTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) Append(out, c, depth + 1, options);
}

}  // namespace

std::u16string SubtreeText(const TTreeNode* node, const TTreeTextOptions& options) {
    std::u16string out;
    // A null node gives empty text; depth starts at 0 however deep the node sits in its tree.
    if (node) Append(out, node, 0, options);
    return out;
}

std::u16string TreeText(const TTreeNodes& nodes, const TTreeTextOptions& options) {
    std::u16string out;
    // Append never visits its node's siblings, so the top level is walked here.
    for (const TTreeNode* n = nodes.GetFirstNode(); n; n = n->GetNextSibling()) Append(out, n, 0, options);
    return out;
}

}  // namespace trawlix

// The result tree as plain text: one node a line, two blanks of indentation
// per level, each node's text as shown. Used by the command-line front end and
// by tests that compare whole trees. UI thread only.
#pragma once

#include <string>

#include "results/TreeNodes.h"

namespace trawlix {

struct TTreeTextOptions {
    bool Images = false;  // append " [image]" to every line
};

// The subtree of node (node included).
std::u16string SubtreeText(const TTreeNode* node, const TTreeTextOptions& options = {});
// Every top-level node with its subtree.
std::u16string TreeText(const TTreeNodes& nodes, const TTreeTextOptions& options = {});

}  // namespace trawlix

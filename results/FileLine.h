// Which file and line a node stands for, for opening it in an editor: a line
// node its own line, a file node its first matching line. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace trawlix {

class TTreeNode;

struct TFileLine {
    std::u16string Path;
    int32_t Line = 1;  // from 1
};

// A line node (matching or context line): its file and line number. A file
// node: its file and its first matching line, the first listed one when its
// lines are listed, else found by reading the file (line 1 when none is
// found any more). None for other nodes. Raises what reading and matching
// the file raises.
std::optional<TFileLine> FileLineOf(TTreeNode* node);

}  // namespace trawlix

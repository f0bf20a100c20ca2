// trawlix-find's colours: whether the output is coloured, and the SGR
// sequences that colour it, with grep's default choice of colours: file
// names magenta, line and column numbers green, separators cyan, matches
// bold red. Each coloured part is closed by a reset of its own, so that a
// line cut short never leaves the terminal coloured. Any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/Options.h"
#include "results/MatchingLines.h"

namespace trawlix {

class TTreeNode;

namespace sgr {
constexpr std::string_view kFileName = "\x1b[35m";
constexpr std::string_view kNumber = "\x1b[32m";
constexpr std::string_view kSeparator = "\x1b[36m";
constexpr std::string_view kMatch = "\x1b[1;31m";
constexpr std::string_view kReset = "\x1b[0m";
}  // namespace sgr

// Whether output in mode is coloured: always, never, or with auto when the
// output is a terminal, NO_COLOR is unset or empty and TERM is not "dumb"
// (as grep and ripgrep decide). Reads the environment.
bool UseColour(TColorMode mode, bool outIsTerminal);

// text between the sequence and a reset.
void AppendPainted(std::string& out, std::string_view sequence, std::string_view text);

// text in the output's charset, the parts that spans cover painted as
// matches. The spans count from offset in the same positions as text's
// start; they are in order and lie within text.
void AppendMarked(std::string& out, std::u16string_view text, size_t offset, std::span<const TMatchSpan> spans);

// The subtree of node as SubtreeText writes it, in the output's charset,
// line nodes painted: the number, the separator and the matches.
std::string PaintedSubtreeText(const TTreeNode* node);

}  // namespace trawlix

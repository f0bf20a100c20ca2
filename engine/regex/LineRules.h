// The line rules that every compiled search expression follows, put into
// the expression itself so that each way of matching (JIT code and
// interpreter, 16-bit and 8-bit text, a large text searched in parts) obeys
// them without help from its match loop. Pure functions; any thread.
//
// PCRE2, with CR, LF and CR LF as line ends, treats CR LF as one unit in two
// places that users are told otherwise about:
//  - A search that fails at a CR never tries the LF after it when the
//    expression names neither CR nor LF itself, so \s\d does not match the
//    "\n2" of "a\r\n2" while \n\d does. An empty conditional group that
//    names LF (never run) at the end turns that off for every expression.
//  - Multi-line ^ does match between the CR and the LF of a pair inside a
//    match (\r^\n) and wherever the expression names a CR or LF. Every ^ is
//    therefore made to refuse that place, except where the search starts
//    (\G), which is only there when the last match ended at the CR.
// Two rules stay with the code that compiles and matches: PCRE2 tries a
// pattern that begins with .* only at line starts, never at the LF of a pair
// (such a pattern is compiled without that shortcut where a match may begin
// with an LF), and no empty match is reported between CR and LF but where
// the search started (PcreSettings.h).
#pragma once

#include <string>
#include <string_view>

namespace trawlix::pcre {

// The expression to compile in place of pattern: the same matches, groups
// and names, with the line rules above. multiLine: the caller compiles with
// multi-line mode on (inline (?m) is followed either way). Meant for a
// pattern that compiles as it is; for one that does not, the result may
// compile or not and is not to be used.
std::u16string WithLineRules(std::u16string_view pattern, bool multiLine);

}  // namespace trawlix::pcre

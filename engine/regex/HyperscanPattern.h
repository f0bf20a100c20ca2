// A search expression of our dialect (docs/syntax.md) rewritten for
// Hyperscan, whose only use is to tell that a file cannot match: every text
// the expression matches somewhere must hold a match of the rewriting, and
// nothing else counts. So constructs Hyperscan reads otherwise are spelled
// out (every class as its code points, ASCII \w \s \d, our `.`, the escapes
// of the dialect, ignore case as explicit case sets), assertions that only
// narrow a match (anchors, \b, lookaround) are dropped, and back references,
// atomic groups and possessive quantifiers are widened; whatever this
// reading does not follow leaves the expression to PCRE2 alone. Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace trawlix {

struct THyperscanPattern {
    enum TKind {
        hpSkipped,   // no rewriting: every file goes to PCRE2
        hpTaken,     // the same matches, as far as any match exists
        hpSuperset,  // matches wherever the expression does, maybe elsewhere too
    };
    TKind Kind = hpSkipped;
    // ASCII, for Hyperscan's UTF-8 mode; empty when skipped.
    std::string Expression;
    // How many characters or classes the expression spells out, counted
    // with its bounded repeats: what Hyperscan's compile time grows with.
    size_t Positions = 0;
};

// The rewriting of pattern with ignore case as given (multi line only moves
// anchors, which are dropped). Never raises: an expression PCRE2 rejects
// comes out skipped or as something harmless, since it never reaches a file.
THyperscanPattern TranslateForHyperscan(std::u16string_view pattern, bool ignoreCase);

}  // namespace trawlix

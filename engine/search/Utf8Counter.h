// Counting the matches of a search expression directly in well-formed UTF-8
// bytes with PCRE2's 8-bit library, so that most files are never decoded to
// UTF-16. For well-formed UTF-8 the 8-bit and 16-bit libraries see the same
// characters in the same order, and both compile the expression with the
// same settings (PcreSettings.h) and step past an empty match by one
// character, so the counts are those of the 16-bit service; the caller uses
// that service wherever this one does not apply. An object belongs to the
// thread that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/search/SearchOptions.h"

namespace trawlix {

class TUtf8Counter {
public:
    TUtf8Counter(const std::u16string& pattern, bool ignoreCase, bool multiLine, TTrawlixerCountMatches mode);
    ~TUtf8Counter();
    TUtf8Counter(const TUtf8Counter&) = delete;
    TUtf8Counter& operator=(const TUtf8Counter&) = delete;

    // False when the expression could not be compiled to JIT code for 8-bit
    // text (an expression the service rejects, a lone surrogate in it, no
    // JIT): then every text goes to the 16-bit service, which also raises
    // the rejection in its own words.
    bool Usable() const { return FCode != nullptr; }

    // The values of a match notification for the text that the bytes encode
    // (empty: no match). bytes must be well-formed UTF-8. Nothing when a
    // start position needs more work than the 16-bit service gives one for
    // free: that service then decides, within its bound on the whole text.
    std::optional<std::vector<int32_t>> Match(std::string_view bytes);

    // A large text may be counted in parts, each part on another thread:
    // part k searched from its own start, the matches that begin in it
    // found one after the other (each search continuing where the last match
    // ended). Where the last match of a part reaches into the next one, the
    // next part's searches are followed from where that match ended: from
    // the first search of theirs that started at the same position on, they
    // are the searches of the whole text; until then the text is searched
    // again from there. A match attempt at a position does not depend on
    // where the search began, except for \G, \K and the verbs that cut a
    // search short, so an expression with any of those is never split.
    bool Splittable() const { return FCode != nullptr && FSplittable; }

    // Every match holds one of the prefilter's literals and no line feed
    // (the expression is read conservatively): a search may then begin at
    // the start of the line of the next literal, since no match begins
    // before it (a match attempt at a position does not depend on where the
    // search began, but for \G, \K and the verbs, which turn this off).
    // PCRE2 then never tries the positions of lines without a literal, where
    // an expression such as [A-Z]+_RESUME spends most of its time.
    bool SkipsToLiterals() const { return FCode != nullptr && FSkipsToLiterals; }

    // The positions that the searches of one part started from, in order:
    // search j found match j; the last found none that begins before until.
    // firstOnly: no search after the first match (then the last position is
    // only where a next one would start). Nothing when a
    // start position needs more work than the 16-bit service gives for free.
    // The first position from at where a part may begin: the first byte of
    // a character, and not the LF of a CR LF pair (a search that starts
    // there lets ^ and an empty match hold there, one that passes by does
    // not).
    static size_t PartStart(std::string_view bytes, size_t at);

    struct TPart {
        std::vector<size_t> Searches;
    };
    std::optional<TPart> ScanPart(std::string_view bytes, size_t from, size_t until, bool firstOnly);

    // The number of matches of the whole text from its parts: bounds holds
    // where each part begins, then one past the end of the text (so that an
    // empty match at the very end belongs to the last part; bounds[0] is 0);
    // parts[k] was scanned from bounds[k] until bounds[k + 1]. Nothing when
    // a search again needed more work than allowed.
    std::optional<int64_t> CountParts(std::string_view bytes, const std::vector<size_t>& bounds,
                                      const std::vector<TPart>& parts);

private:
    // One search from `from`: 1 and where the next one starts when a match
    // begins before until, 0 when none does, -1 when a start position needs
    // more work than allowed. Raises the library's other errors.
    int Step(std::string_view bytes, size_t from, size_t until, size_t& next);

    struct TState;
    TTrawlixerCountMatches FMode;
    bool FSplittable = false;
    bool FSkipsToLiterals = false;
    void* FCode = nullptr;  // pcre2_code_8
    std::unique_ptr<TState> FState;
};

}  // namespace trawlix

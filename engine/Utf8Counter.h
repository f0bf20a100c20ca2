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

#include "engine/SearchOptions.h"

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

private:
    struct TState;
    TTrawlixerCountMatches FMode;
    void* FCode = nullptr;  // pcre2_code_8
    std::unique_ptr<TState> FState;
};

}  // namespace trawlix

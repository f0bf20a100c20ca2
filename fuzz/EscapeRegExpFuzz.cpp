// Fuzz target: plain text escaped into a regular expression matches exactly
// that text, wherever it stands and whatever the options, except for the
// vertical bar, which is left unescaped on purpose, and for lone surrogates,
// which no expression matches; the 8-bit counter counts it as a literal, as
// often as the service finds it. The fuzzer's thread.
//
// Input: one byte of options (bit 0 ignore case, 1 multi line), then UTF-16LE
// code units: the text, U+FFFF, a text around which it is searched.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/regex/EscapeRegExp.h"
#include "engine/regex/RegExp.h"
#include "engine/search/Utf8Counter.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "EscapeRegExpFuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace trawlix;
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const auto parts = fuzz::Parts(fuzz::CodeUnits(data + 1, size - 1), 2);
    std::u16string text;
    for (char16_t c : parts[0])
        if (c != u'|') text += c;
    if (!IsWellFormedUtf16(text)) return 0;

    const std::u16string pattern = EscapeRegExp(text);
    Check(pattern.size() <= 2 * text.size(), "escaped text more than twice as long");
    auto re = CoRegExp::Create();
    re->SetPattern(pattern);
    re->SetIgnoreCase(flags & 1);
    re->SetMultiline(flags & 2);
    re->SetGlobal(true);
    try {
        // The text itself: one match, all of it.
        const IMatchCollection2 own = re->Execute(text);
        Check(own.Count() >= 1 && own.Item(0).FirstIndex() == 0 && own.Item(0).Value() == text,
              "escaped text does not match itself");
        // Case-sensitive, inside another text: a match at every place where
        // the text occurs, and nowhere else.
        if (!(flags & 1) && !text.empty()) {
            const std::u16string& around = parts[1];
            const std::u16string haystack = around + text + around;
            const IMatchCollection2 found = re->Execute(haystack);
            size_t from = 0;
            for (int i = 0; i < found.Count(); ++i) {
                const size_t at = haystack.find(text, from);
                Check(at != std::u16string::npos && found.Item(i).FirstIndex() == static_cast<int>(at) &&
                          found.Item(i).Length() == static_cast<int>(text.size()),
                      "escaped text matches something else");
                from = at + text.size();
            }
            Check(haystack.find(text, from) == std::u16string::npos || !IsWellFormedUtf16(haystack),
                  "escaped text misses an occurrence");
            Check(found.Count() >= 1 || !IsWellFormedUtf16(haystack), "escaped text not found around other text");
            // The 8-bit counter takes the escaped text for the literal it is
            // and counts it in the UTF-8 bytes as the service counts it.
            Check(LiteralOf(pattern) == text, "escaped text is not its own literal");
            TUtf8Counter counter(pattern, false, flags & 2, ncMatches);
            if (IsWellFormedUtf16(haystack) && counter.Usable()) {
                const auto counted = counter.Match(Utf16ToUtf8(haystack));
                Check(counted && !counted->empty() && (*counted)[0] == found.Count(),
                      "escaped text counted otherwise in UTF-8");
            }
        }
    } catch (const Exception& e) {
        Check(false, "escaped text raised");
    }
    return 0;
}

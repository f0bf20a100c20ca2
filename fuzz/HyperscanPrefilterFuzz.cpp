// Fuzz target: the Hyperscan prefilter never rules out a text that PCRE2
// matches. An arbitrary pattern and text, ignore case and multi line as the
// options byte says; where the prefilter applies and the text is well-formed
// (as UTF-8, after conversion), a text the 8-bit counter finds a match in
// must be let through, whole and in pieces of every few bytes. Also no crash
// and no hang in the rewriting. The fuzzer's thread.
//
// Input: one byte of options (bit 0 ignore case, 1 multi line, bits 4-7 a
// piece size for the streaming check), then UTF-16LE code units: pattern,
// U+FFFF, text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/regex/HyperscanPattern.h"
#include "engine/search/HyperscanPrefilter.h"
#include "engine/search/Utf8Counter.h"

namespace {

using namespace trawlix;

[[noreturn]] void Fail(const char* what, const std::u16string& pattern) {
    std::fprintf(stderr, "HyperscanPrefilterFuzz: %s (pattern %s, rewritten %s)\n", what,
                 Utf16ToUtf8(pattern).c_str(), TranslateForHyperscan(pattern, false).Expression.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const bool ignoreCase = flags & 1;
    const bool multiLine = flags & 2;
    const size_t pieceSize = 1 + (flags >> 4);
    const std::vector<std::u16string> parts = fuzz::Parts(fuzz::CodeUnits(data + 1, size - 1), 2);
    const std::u16string& pattern = parts[0];
    const std::u16string& text16 = parts[1];
    // The rewriting alone must hold up for any pattern.
    (void)TranslateForHyperscan(pattern, ignoreCase);
    if (!IsWellFormedUtf16(text16) || !IsWellFormedUtf16(pattern)) return 0;
    const auto prefilter = THyperscanPrefilter::For(pattern, ignoreCase);
    if (!prefilter) return 0;
    const std::string text = Utf16ToUtf8(text16);

    TUtf8Counter counter(pattern, ignoreCase, multiLine, ncFiles);
    if (!counter.Usable()) return 0;
    std::optional<std::vector<int32_t>> found;
    try {
        found = counter.Match(text);
    } catch (const Exception&) {
        return 0;
    }
    if (!found || found->empty()) return 0;  // too dear to tell, or no match: nothing to lose

    auto scratch = prefilter->NewScratch();
    if (!scratch) Fail("no scratch space", pattern);
    if (!prefilter->MayMatch(text, *scratch)) Fail("a text that matches was ruled out", pattern);
    auto stream = prefilter->NewStream(*scratch);
    if (!stream) return 0;
    bool open = true;
    for (size_t at = 0; at < text.size() && open; at += pieceSize)
        open = stream->Scan(std::string_view(text).substr(at, pieceSize));
    if (open && !stream->Finish()) Fail("a text that matches was ruled out piece by piece", pattern);
    return 0;
}

// Fuzz target: the regular-expression service on an arbitrary pattern, text
// and replacement, with arbitrary options, on either way of matching. No
// crash and no hang (every scan has a bounded budget); every match and
// sub-match lies inside the text, in order; Test, Execute, ForEachMatch and
// Replace agree with one another; both ways of matching find the same
// matches; and they are the matches that a slow reference of the documented
// line rules finds (CR LF is one line end but its LF a character; multi-line
// ^ and empty matches never between CR and LF but where the search started;
// the text cut at lone surrogates). The fuzzer's thread.
//
// Input: one byte of options (bit 0 ignore case, 1 multi line, 2 the
// interpreter first, 3 not global), then UTF-16LE code units: pattern, U+FFFF,
// text, U+FFFF, replacement.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/regex/RegExp.h"
#include "engine/search/Utf8Counter.h"
#include "support/LineRulesReference.h"

namespace {

using namespace trawlix;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "RegExpFuzz: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

std::unique_ptr<IRegExp2> Make(bool interpreter, const std::u16string& pattern, uint8_t flags) {
    auto re = interpreter ? CoRegExp::CreateWithoutJit() : CoRegExp::Create();
    re->SetPattern(pattern);
    re->SetIgnoreCase(flags & 1);
    re->SetMultiline(flags & 2);
    re->SetGlobal(!(flags & 8));
    return re;
}

// Every match's offsets, checked on the way: inside the text, in text order,
// never the same empty match twice.
std::vector<int32_t> Offsets(IRegExp2& re, const std::u16string& text) {
    std::vector<int32_t> all;
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t lastStart = -1;
    int32_t lastEnd = 0;
    int count = 0;
    re.ForEachMatch(text, [&](std::span<const int32_t> o) {
        Check(o.size() >= 2 && o.size() % 2 == 0, "offset count");
        Check(0 <= o[0] && o[0] <= o[1] && o[1] <= length, "match outside the text");
        Check(o[0] >= lastEnd && o[0] > lastStart, "matches out of order");
        for (size_t g = 2; g < o.size(); g += 2) {
            if (o[g] < 0) {
                Check(o[g] == -1 && o[g + 1] == -1, "unset group");
            } else {
                Check(o[g] <= o[g + 1] && o[g + 1] <= length, "group outside the text");
            }
        }
        lastStart = o[0];
        lastEnd = o[1];
        all.insert(all.end(), o.begin(), o.end());
        ++count;
        return true;
    });
    Check(re.Global() || count <= 1, "more than one match without Global");
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const std::vector<std::u16string> parts = fuzz::Parts(fuzz::CodeUnits(data + 1, size - 1), 3);
    const std::u16string& pattern = parts[0];
    const std::u16string& text = parts[1];
    const std::u16string& replacement = parts[2];
    const bool interpreterFirst = flags & 4;

    auto re = Make(interpreterFirst, pattern, flags);
    std::vector<int32_t> offsets;
    try {
        offsets = Offsets(*re, text);
    } catch (const Exception& e) {
        // A pattern that does not compile, or a scan over its budget: said
        // with a message, and the object goes on working for other patterns.
        Check(!e.Message().empty(), "error without a message");
        re->SetPattern(u"a");
        Check(re->Test(u"ba"), "object unusable after an error");
        return 0;
    }
    // The same scan again, cut short at the first match, cannot fail now.
    Check(re->Test(text) == !offsets.empty(), "Test disagrees with the matches");

    const IMatchCollection2 matches = re->Execute(text);
    const size_t stride = offsets.empty() ? 0 : offsets.size() / static_cast<size_t>(matches.Count());
    Check(offsets.empty() == (matches.Count() == 0), "Execute count");
    for (int i = 0; i < matches.Count(); ++i) {
        const IMatch2 m = matches.Item(i);
        const int32_t* o = offsets.data() + static_cast<size_t>(i) * stride;
        Check(m.FirstIndex() == o[0] && m.FirstIndex() + m.Length() == o[1], "Execute offsets");
        Check(m.Value() == text.substr(static_cast<size_t>(o[0]), static_cast<size_t>(o[1] - o[0])), "match value");
        const ISubMatches subs = m.SubMatches();
        Check(static_cast<size_t>(subs.Count()) * 2 + 2 == stride, "sub-match count");
        for (int g = 0; g < subs.Count(); ++g) {
            const int32_t* go = o + 2 * (g + 1);
            const std::optional<std::u16string> value = subs.Item(g);
            Check(value.has_value() == (go[0] >= 0), "sub-match emptiness");
            if (value)
                Check(*value == text.substr(static_cast<size_t>(go[0]), static_cast<size_t>(go[1] - go[0])),
                      "sub-match value");
        }
    }

    const std::u16string replaced = re->Replace(text, replacement);
    if (replacement.find(u'$') == std::u16string::npos) {
        std::u16string expected;
        size_t copied = 0;
        for (size_t i = 0; i < offsets.size(); i += stride) {
            expected.append(text, copied, static_cast<size_t>(offsets[i]) - copied);
            expected += replacement;
            copied = static_cast<size_t>(offsets[i + 1]);
        }
        expected.append(text, copied);
        Check(replaced == expected, "Replace differs from the matches");
    }

    // The replacements handed out one at a time, in order and apart, put
    // together give Replace's text.
    {
        std::u16string spliced;
        int32_t copied = 0;
        re->ForEachReplacement(text, replacement, [&](int32_t start, int32_t end, std::u16string_view with) {
            Check(copied <= start && start <= end && static_cast<size_t>(end) <= text.size(),
                  "replacements out of order");
            spliced.append(text, static_cast<size_t>(copied), static_cast<size_t>(start - copied));
            spliced += with;
            copied = end;
        });
        spliced.append(text, static_cast<size_t>(copied));
        Check(spliced == replaced, "ForEachReplacement differs from Replace");
    }

    // Every match replaced by itself gives the text back.
    Check(re->Replace(text, u"$&") == text, "Replace with $& changes the text");

    // The documented rules, read by the reference, which tries each position
    // alone (so not for \G, \K and the verbs) and may give up on its own
    // limit.
    if (reference::LineRulesApply(pattern)) {
        const auto want = reference::ReferenceMatches(pattern, text, flags & 1, flags & 2, !(flags & 8));
        if (want) Check(offsets == *want, "matches differ from the line rules' reference");
    }

    // Both ways of matching agree, also next to lone surrogates. They count
    // the match limit differently, so the other one may give up.
    if (IsWellFormedUtf16(pattern)) {
        auto other = Make(!interpreterFirst, pattern, flags);
        std::vector<int32_t> otherOffsets;
        bool raised = false;
        try {
            otherOffsets = Offsets(*other, text);
        } catch (const Exception&) {
            raised = true;
        }
        if (!raised) Check(otherOffsets == offsets, "JIT and interpreter disagree");
    }

    // The 8-bit counter, which files in UTF-8 are counted by, finds as many
    // matches in the text's UTF-8 bytes (where it takes the text at all: it
    // may leave a dear one to the service), also where it searches only from
    // the lines of the literals that every match holds.
    if (!(flags & 8) && IsWellFormedUtf16(pattern) && IsWellFormedUtf16(text)) {
        TUtf8Counter counter(pattern, flags & 1, flags & 2, ncMatches);
        if (counter.Usable()) {
            const std::optional<std::vector<int32_t>> vals = counter.Match(Utf16ToUtf8(text));
            if (vals) Check((vals->empty() ? 0 : (*vals)[0]) == matches.Count(), "the 8-bit counter counts otherwise");
        }
    }
    return 0;
}

// What the 16-bit service (PcreRegExp.cpp) and the 8-bit counter
// (Utf8Counter.cpp) do alike with their own width of PCRE2: the thread's JIT
// stack, error texts and what a compiled pattern says of where it can start.
// PCRE2 names each width's types and functions apart (through macros in
// pcre2.h), so the caller passes in its own; include this after pcre2.h.
// Any thread; the JIT stack belongs to the calling one.
#pragma once

#ifndef PCRE2_MAJOR
#error "include pcre2.h, with the code-unit width, before PcreWidths.h"
#endif

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "engine/base/ThreadSlot.h"
#include "engine/base/Utf.h"
#include "engine/regex/PcreSettings.h"

namespace trawlix::pcre {

// The JIT stack of the calling thread, made on its first use and freed when
// the thread ends. TStack, Create and Free are one width's pcre2_jit_stack,
// pcre2_jit_stack_create and pcre2_jit_stack_free. Null when the stack could
// not be made; PCRE2 then uses its small default stack.
template <class TStack, auto Create, auto Free>
TStack* ThreadJitStack() {
    return TThreadSlot<TStack, Free>::Get([] { return Create(kJitStackStart, kJitStackMax, nullptr); });
}

// PCRE2's text for an error code, without trailing blanks and full stops, so
// that both widths report a failure in the same words. TUnit and
// GetErrorMessage are one width's PCRE2_UCHAR and pcre2_get_error_message.
template <class TUnit, auto GetErrorMessage>
std::u16string ErrorText(int code) {
    TUnit buffer[256];
    const int length = GetErrorMessage(code, buffer, std::size(buffer));
    std::u16string text;
    if (length > 0) {
        if constexpr (sizeof(TUnit) == 1)
            text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length)));
        else
            text.assign(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(length));
    }
    while (!text.empty() && (text.back() == u' ' || text.back() == u'.')) text.pop_back();
    if (text.empty()) {
        const std::string digits = std::to_string(code);
        text = u"regular expression error " + std::u16string(digits.begin(), digits.end());
    }
    return text;
}

// True when PCRE2 tries the code only at the text's start and after line
// ends. PatternInfo is the width's pcre2_pattern_info.
template <auto PatternInfo, class TCode>
bool LineStartsOnly(const TCode* code) {
    uint32_t type = 0;
    return PatternInfo(code, PCRE2_INFO_FIRSTCODETYPE, &type) == 0 && type == 2;
}

// False when PCRE2 knows that no match of the code begins with an LF.
template <auto PatternInfo, class TCode>
bool MayStartWithLf(const TCode* code) {
    uint32_t type = 0;
    PatternInfo(code, PCRE2_INFO_FIRSTCODETYPE, &type);
    if (type == 1) {
        uint32_t unit = 0;
        PatternInfo(code, PCRE2_INFO_FIRSTCODEUNIT, &unit);
        return unit == u'\n';
    }
    const uint8_t* map = nullptr;
    if (PatternInfo(code, PCRE2_INFO_FIRSTBITMAP, &map) == 0 && map) return (map[u'\n' / 8] >> (u'\n' % 8)) & 1;
    return true;
}

}  // namespace trawlix::pcre

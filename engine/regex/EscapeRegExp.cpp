// EscapeRegExp. Any thread.
#include "engine/regex/EscapeRegExp.h"

namespace trawlix {

namespace {

constexpr std::u16string_view kSpecial = u"$()*+.?[]\\^{}";

}  // namespace

std::u16string EscapeRegExp(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        if (kSpecial.find(c) != std::u16string_view::npos) out += u'\\';
        out += c;
    }
    return out;
}

}  // namespace trawlix

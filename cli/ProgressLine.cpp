// TProgressLine. The loop's thread.
#include "cli/ProgressLine.h"

#include <wchar.h>

#include "cli/Options.h"

namespace trawlix {
namespace {

constexpr std::chrono::milliseconds kRedraw{50};

// The columns a character takes on a terminal. Windows' C library has no
// wcwidth: there, combining marks take none and the wide East Asian blocks
// and emoji two, which is what a console does with them.
int ColumnsOf(char32_t cp) {
#ifdef _WIN32
    if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0xFE00 && cp <= 0xFE0F)) return 0;
    if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0xA4CF) ||
        (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
        (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
        (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD))
        return 2;
    return 1;
#else
    return ::wcwidth(static_cast<wchar_t>(cp));
#endif
}

}  // namespace

bool TProgressLine::WouldDraw() const {
    return FEnabled && (!FLast || std::chrono::steady_clock::now() - *FLast >= kRedraw);
}

void TProgressLine::Show(const std::u16string& text) {
    if (!FEnabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (FLast && now - *FLast < kRedraw) return;
    FLast = now;
    FErr << '\r' << Fit(text) << "\x1b[K" << std::flush;
    FShown = true;
}

void TProgressLine::Clear() {
    if (!FShown) return;
    FErr << "\r\x1b[K" << std::flush;
    FShown = false;
}

// The text cut to one column less than the terminal is wide (writing the last
// column makes some terminals wrap), control characters and the raw bytes of
// odd file names shown as "?", so the line never breaks.
std::string TProgressLine::Fit(const std::u16string& text) const {
    std::u16string shown;
    int used = 0;
    const int limit = FColumns - 1;
    for (size_t i = 0; i < text.size();) {
        char32_t cp = text[i];
        size_t units = 1;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            units = 2;
        }
        const bool lone = units == 1 && cp >= 0xD800 && cp <= 0xDFFF;
        const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
        int width = 1;
        if (!lone && !control) {
            width = ColumnsOf(cp);
            if (width < 0) width = 1;
        }
        if (used + width > limit) break;
        used += width;
        if (lone || control) shown += u'?';
        else shown.append(text, i, units);
        i += units;
    }
    return EncodeOutput(shown);
}

}  // namespace trawlix

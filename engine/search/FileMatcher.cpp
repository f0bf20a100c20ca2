// TFileMatcher: counts the matches of one file. Runs on the thread that owns
// the matcher (the job thread or one of its helpers).
#include "engine/search/FileMatcher.h"

#include <algorithm>
#include <limits>
#include <span>

#include "engine/base/Charset.h"
#include "engine/base/Utf.h"
#include "engine/files/TextFile.h"

namespace trawlix {

TFileMatcher::TFileMatcher(std::shared_ptr<const TCompiledSearch> search)
    : FSearch(std::move(search)), FExpression(FSearch->NewExpression()), FPrefilter(FSearch->Prefilter()),
      FAutomaton(FSearch->Automaton()), FCharset(LocaleCharset()) {
    FLossless = IsLosslessCharset(FCharset);
}

std::vector<int32_t> TFileMatcher::Match(std::u16string text) {
    const TTrawlixerCountMatches mode = FSearch->Options().CountMatches;
    if (mode == ncFiles) {
        if (FExpression->Test(text)) return {1};
        return {};
    }
    // Counted as the matches go by: a file may hold millions of matches, and
    // their offsets are not needed afterwards.
    std::vector<int64_t> counts;  // matches, then each group's non-empty sub-matches
    FExpression->ForEachMatch(text, [&](std::span<const int32_t> offsets) {
        const size_t groups = mode == ncSubMatches ? offsets.size() / 2 - 1 : 0;
        if (counts.empty()) counts.assign(groups + 1, 0);
        ++counts[0];
        for (size_t i = 0; i < groups; ++i)
            if (offsets[2 * (i + 1)] >= 0) ++counts[i + 1];
        return true;
    });
    return ClampCounts(counts);
}

// bytes hold UTF-8 (marked: lossless false) or text in the lossless mapping.
std::optional<std::vector<int32_t>> TFileMatcher::MatchUtf8(std::string_view bytes, bool lossless, bool decode) {
    // Every ASCII byte is its own character in both mappings (a broken
    // sequence never swallows one), so a literal missing from the bytes is
    // missing from the text.
    if (FPrefilter && !FPrefilter->MayMatch(bytes)) return std::vector<int32_t>();  // no match (not the missing value)
    if (IsValidUtf8(bytes))
        if (TUtf8Counter* counter = Counter()) {
            if (!AutomatonMayMatch(bytes)) return std::vector<int32_t>();
            if (auto vals = counter->Match(bytes)) return std::move(*vals);
        }
    if (!decode) return std::nullopt;
    return Match(lossless ? Utf8ToUtf16(bytes) : Utf8ToUtf16Replacing(bytes));
}

std::optional<std::vector<int32_t>> TFileMatcher::MatchFileBytes(std::string_view bytes, bool decode) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        if (!decode) return std::nullopt;
        TTextEncodingKind kind = tekAnsi;
        return Match(DecodeTextBytes(bytes, kind));
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return MatchUtf8(bytes.substr(3), false, decode);
    if (FLossless) return MatchUtf8(bytes, true, decode);
    if (!decode) return std::nullopt;
    return Match(DecodeCharset(bytes, FCharset));
}

bool TFileMatcher::AutomatonMayMatch(std::string_view bytes) {
    if (!FAutomaton) return true;
    // Once only for a large file that RuledOut let through just before.
    const bool passed = bytes.data() == FPassed.data() && bytes.size() == FPassed.size();
    FPassed = {};
    if (passed) return true;
    if (!FScratchTried) {
        FScratchTried = true;
        FScratch = FAutomaton->NewScratch();
    }
    return !FScratch || FAutomaton->MayMatch(bytes, *FScratch);
}

bool TFileMatcher::RuledOut(std::string_view bytes) {
    FPassed = {};
    if (!FAutomaton) return false;
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return false;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    else if (!FLossless) return false;
    if (!Counter() || !IsValidUtf8(bytes)) return false;
    if (!AutomatonMayMatch(bytes)) return true;
    FPassed = bytes;
    return false;
}

TUtf8Counter* TFileMatcher::Counter() {
    if (!FUtf8) FUtf8 = FSearch->NewCounter();
    return FUtf8->Usable() ? FUtf8.get() : nullptr;
}

std::optional<std::string_view> TFileMatcher::TextInParts(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return std::nullopt;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    else if (!FLossless) return std::nullopt;
    TUtf8Counter* counter = Counter();
    if (!counter || !counter->Splittable() || !IsValidUtf8(bytes)) return std::nullopt;
    return bytes;
}

bool TFileMatcher::MayCountInPlace(std::string_view head) const {
    if (head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE') return false;
    if (head.size() >= 3 && head.substr(0, 3) == "\xEF\xBB\xBF") return true;
    return FLossless;
}

const TLiteralPrefilter* TFileMatcher::PrefilterFor(std::string_view head) const {
    if (!FPrefilter) return nullptr;
    if (head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE') return nullptr;
    // The mark holds no ASCII byte, so it may stay in what the prefilter sees.
    if (head.size() >= 3 && head.substr(0, 3) == "\xEF\xBB\xBF") return FPrefilter;
    return FLossless ? FPrefilter : nullptr;
}

std::vector<int32_t> ClampCounts(const std::vector<int64_t>& counts) {
    std::vector<int32_t> vals;
    vals.reserve(counts.size());
    for (int64_t c : counts) vals.push_back(static_cast<int32_t>(std::min<int64_t>(c, std::numeric_limits<int32_t>::max())));
    return vals;
}


}  // namespace trawlix

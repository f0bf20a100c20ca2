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
      FCharset(LocaleCharset()) {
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
    // Once only for a large file that RuledOut let through just before.
    const bool passed = bytes.data() == FPassed.data() && bytes.size() == FPassed.size();
    FPassed = {};
    if (passed) return true;
    THyperscanPrefilter::TScratch* scratch = Scratch();
    return !scratch || FAutomaton->MayMatch(bytes, *scratch);
}

THyperscanPrefilter::TScratch* TFileMatcher::Scratch() {
    if (!FScratchTried) {
        FAutomaton = FSearch->Automaton();
        if (!FAutomaton) return nullptr;  // none, or another thread still compiles it
        FScratchTried = true;
        FScratch = FAutomaton->NewScratch();
    }
    return FScratch.get();
}

std::unique_ptr<TFileMatcher::TPieces> TFileMatcher::AutomatonPieces(std::string_view head) {
    if (!FSearch->Options().HyperscanPrefilter) return nullptr;
    if (head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE') return nullptr;
    const size_t mark = head.size() >= 3 && head.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    if (mark == 0 && !FLossless) return nullptr;
    if (!Counter()) return nullptr;
    THyperscanPrefilter::TScratch* scratch = Scratch();
    if (!scratch) return nullptr;
    auto stream = FAutomaton->NewStream(*scratch);
    if (!stream) return nullptr;
    return std::unique_ptr<TPieces>(new TPieces(std::move(stream), mark));
}

namespace {

// Bytes of the UTF-8 sequence that begins with b (1 for a byte that begins none).
size_t SequenceWidth(unsigned char b) { return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

}  // namespace

// Well-formedness piece by piece: a character cut by a piece's end is
// checked whole with the start of the next piece.
bool TFileMatcher::TPieces::Validate(std::string_view piece) {
    if (!FCarry.empty()) {
        const size_t width = SequenceWidth(static_cast<unsigned char>(FCarry[0]));
        const size_t take = std::min(width - FCarry.size(), piece.size());
        FCarry.append(piece.substr(0, take));
        piece.remove_prefix(take);
        if (FCarry.size() < width) return true;
        if (!IsValidUtf8(FCarry)) return false;
        FCarry.clear();
    }
    size_t cut = piece.size();
    for (size_t back = 1; back <= 4 && back <= piece.size(); ++back) {
        const auto b = static_cast<unsigned char>(piece[piece.size() - back]);
        if ((b & 0xC0) == 0x80) continue;
        if (SequenceWidth(b) > back) cut = piece.size() - back;
        break;
    }
    if (!IsValidUtf8(piece.substr(0, cut))) return false;
    FCarry.assign(piece.substr(cut));
    return true;
}

bool TFileMatcher::TPieces::Scan(std::string_view piece) {
    const size_t skip = std::min(FSkip, piece.size());
    piece.remove_prefix(skip);
    FSkip -= skip;
    return Validate(piece) && FStream->Scan(piece);
}

bool TFileMatcher::TPieces::RuledOut() { return FCarry.empty() && !FStream->Finish(); }

bool TFileMatcher::RuledOut(std::string_view bytes) {
    FPassed = {};
    if (!FSearch->Options().HyperscanPrefilter) return false;
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return false;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    else if (!FLossless) return false;
    if (!Counter() || !Scratch() || !IsValidUtf8(bytes)) return false;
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

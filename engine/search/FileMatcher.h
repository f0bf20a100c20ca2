// Matching one file for the search job: the search expression object and the
// counting mode of one run. A file's bytes are matched as LoadTextFile would
// read them; most files take a fast road that gives the same values: a file
// without any literal that every match needs is not matched at all,
// well-formed UTF-8 is counted in place by the 8-bit library, never decoded,
// and where Hyperscan finds no match in it, not counted at all.
// Each matcher belongs to the thread that made it; the compiled search is
// shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/regex/RegExp.h"
#include "engine/search/CompiledSearch.h"
#include "engine/search/LiteralPrefilter.h"
#include "engine/search/SearchOptions.h"
#include "engine/search/Utf8Counter.h"

namespace trawlix {

class TFileMatcher {
public:
    explicit TFileMatcher(std::shared_ptr<const TCompiledSearch> search);

    // The values of a match notification for this text, or an empty vector
    // when the text does not match. Raises what the expression object raises.
    std::vector<int32_t> Match(std::u16string text);

    // The same for a file's whole content as read, decoded by its mark as
    // LoadTextFile decodes it (the empty bytes for a file that could not be
    // opened).
    std::vector<int32_t> MatchFileBytes(std::string_view bytes) { return *MatchFileBytes(bytes, true); }
    // The same, or nothing when the text would have to be decoded to UTF-16
    // and decode is false: the caller makes room for the text and asks again.
    std::optional<std::vector<int32_t>> MatchFileBytes(std::string_view bytes, bool decode);

    // Where a file's bytes as read may be counted in parts on several
    // threads (see TUtf8Counter::ScanPart): the text after its mark, when it
    // is well-formed UTF-8 and this search's expression and mode allow it.
    std::optional<std::string_view> TextInParts(std::string_view bytes);
    // This thread's 8-bit counter (made now if need be); null when the
    // expression cannot be counted that way.
    TUtf8Counter* Counter();
    bool FilesOnly() const { return FSearch->Options().CountMatches == ncFiles; }

    // False when a file that begins with these bytes is decoded whatever its
    // content (a UTF-16 mark, a locale charset other than UTF-8): true when
    // it is usually counted in its bytes as read.
    bool MayCountInPlace(std::string_view head) const;

    // True when the file's bytes as read are well-formed UTF-8 (after a
    // mark, or without one in a UTF-8 or C locale) counted in place, and the
    // Hyperscan prefilter finds no match in them: the file does not match.
    // A large file is asked before it is counted in parts.
    bool RuledOut(std::string_view bytes);

    // A large file looked at piece by piece by the Hyperscan prefilter,
    // before it is read whole: each piece in order, then the end.
    class TPieces {
    public:
        // False once a match may be there (or the bytes are not
        // well-formed UTF-8): the file is then read whole and matched.
        bool Scan(std::string_view piece);
        // At the end of the file: true when it cannot match.
        bool RuledOut();

    private:
        friend class TFileMatcher;
        explicit TPieces(std::unique_ptr<THyperscanPrefilter::TStream> stream, size_t mark)
            : FStream(std::move(stream)), FSkip(mark) {}
        bool Validate(std::string_view piece);
        std::unique_ptr<THyperscanPrefilter::TStream> FStream;
        size_t FSkip;        // the mark, at the start of the first piece
        std::string FCarry;  // a character cut by the end of the last piece
    };
    // For a file whose first piece is head (its mark included); null where
    // the prefilter does not apply to it. Valid while this matcher is.
    std::unique_ptr<TPieces> AutomatonPieces(std::string_view head);

    // The prefilter, when a file that begins with these bytes (its first
    // few, mark included) goes through it; else null. Then a file in which
    // it finds nothing, also when looked at piece by piece, does not match.
    const TLiteralPrefilter* PrefilterFor(std::string_view head) const;

private:
    std::optional<std::vector<int32_t>> MatchUtf8(std::string_view bytes, bool lossless, bool decode);
    // The Hyperscan prefilter on well-formed UTF-8 that the 8-bit counter
    // counts: false when it finds no match.
    bool AutomatonMayMatch(std::string_view bytes);
    // The search's Hyperscan prefilter and this thread's scratch space for
    // it, or null (none for this search, or not yet compiled).
    THyperscanPrefilter::TScratch* Scratch();

    const std::shared_ptr<const TCompiledSearch> FSearch;
    std::unique_ptr<IRegExp2> FExpression;
    const TLiteralPrefilter* FPrefilter;  // FSearch's
    std::unique_ptr<TUtf8Counter> FUtf8;  // made with the first file that can use it
    // FSearch's, once it is made; then this thread's scratch space for it.
    const THyperscanPrefilter* FAutomaton = nullptr;
    std::unique_ptr<THyperscanPrefilter::TScratch> FScratch;
    bool FScratchTried = false;
    std::string_view FPassed;  // the bytes it last let through, not scanned twice
    bool FLossless;                       // files without a mark take the lossless mapping
    std::string FCharset;                 // else their charset
};

// The values of a match notification from 64-bit counts (empty: none): a
// text of 2^31 - 1 code units can hold one match more than a 32-bit count.
std::vector<int32_t> ClampCounts(const std::vector<int64_t>& counts);

}  // namespace trawlix

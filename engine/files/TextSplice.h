// Replacing ranges of a file's text in the file's own bytes, so that no byte
// outside a replaced range changes: a splicer that builds the new bytes one
// match at a time, and the replace of every match of an expression through
// it. Any thread; a splicer stays on the thread that uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/files/TextFile.h"
#include "engine/regex/RegExp.h"

namespace trawlix {

struct TSplicedText {
    bool Ok = false;
    std::string Bytes;       // the file's new bytes, when Ok
    std::u16string Failure;  // why not, for the user
};

// The file's bytes with ranges of its text replaced by other text in the
// file's encoding, given one range at a time, in text order and without
// overlap. The bytes between the ranges are the file's own: each stretch of
// text between two ranges, and each range, is encoded on its own and must
// give exactly the file's next bytes, or the file is refused. So a byte
// outside a range never changes, also where decoding and encoding are not
// each other's inverse (a broken sequence, a charset that combines or
// reorders characters on encoding). Holds the new bytes built so far and
// nothing of the ranges already given. The file must outlive the splicer.
// Told, before the new bytes move to a larger buffer, how large it is (the
// old one stays until they have moved), so that a caller can bound the
// memory of several splices at once; may wait until there is room, or raise.
using TSpliceGrowth = std::function<void(size_t more)>;

class TTextSplicer {
public:
    // The new bytes start with room for as many bytes as the file has; grow
    // hears of any room beyond that.
    explicit TTextSplicer(const TTextFileContent& file, TSpliceGrowth grow = {});
    // text[start, end) becomes with. Once the file is refused, further
    // ranges are ignored.
    void Add(int32_t start, int32_t end, std::u16string_view with);
    // The result, after the last range: the new bytes, or why the file is
    // refused. Call once.
    TSplicedText Finish();

private:
    // Takes the file's next bytes if they are the encoding of piece.
    bool Take(std::u16string_view piece);
    // Appends to the new bytes, making room first.
    void Append(std::string_view piece);
    void Refuse(std::u16string reason);

    const TTextFileContent& FFile;
    TSpliceGrowth FGrow;
    TSplicedText FOut;
    size_t FRoom = 0;    // bytes of room the new bytes have been given
    bool FRefused = false;
    size_t FPos = 0;     // bytes of the file accounted for
    size_t FCopied = 0;  // code units of the text accounted for
};

// The file's bytes with every match of regExp (all, or the first, as its
// Global says) replaced as IRegExp2::Replace replaces it, built while the
// matches are found, so that memory is bounded by the file and its result,
// however many matches it holds. Refusals as TTextSplicer's; raises what the
// expression raises (a match that cannot be carried out, a result too
// long), also when the file would have been refused.
TSplicedText ReplaceInFileBytes(IRegExp2& regExp, const TTextFileContent& file, std::u16string_view replacement,
                                const TSpliceGrowth& grow = {});

}  // namespace trawlix

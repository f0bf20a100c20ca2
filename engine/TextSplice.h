// Replacing ranges of a file's text in the file's own bytes, so that no byte
// outside a replaced range changes. Stateless; any thread.
#pragma once

#include <span>
#include <string>

#include "engine/RegExp.h"
#include "engine/TextFile.h"

namespace trawlix {

struct TSplicedText {
    bool Ok = false;
    std::string Bytes;       // the file's new bytes, when Ok
    std::u16string Failure;  // why not, for the user
};

// The file's bytes with each match's range of the text replaced by the
// match's text in the file's encoding. The bytes between the matches are the
// file's own: each stretch of text between two matches, and each match, is
// encoded on its own and must give exactly the file's next bytes, or the file
// is refused. So a byte outside a match never changes, also where decoding
// and encoding are not each other's inverse (a broken sequence, a charset
// that combines or reorders characters on encoding). Matches are in text
// order and do not overlap.
TSplicedText SpliceText(const TTextFileContent& file, std::span<const TReplacedMatch> matches);

}  // namespace trawlix

// SpliceText: a file's new bytes built from its own bytes between the
// matches. Stateless; any thread.
#include "engine/TextSplice.h"

#include <string_view>

#include "engine/Charset.h"

namespace trawlix {
namespace {

size_t MarkLength(TTextEncodingKind kind) {
    switch (kind) {
        case tekUtf16: return 2;
        case tekUtf8: return 3;
        default: return 0;
    }
}

std::u16string FailureFor(const TTextFileContent& file) {
    switch (file.Kind) {
        case tekUtf8: return u"broken UTF-8 sequences";
        case tekUtf16: return u"content would change";
        default:
            return IsLosslessCharset(file.Charset) ? u"content would change"
                                                   : u"characters the locale charset cannot write back";
    }
}

}  // namespace

TSplicedText SpliceText(const TTextFileContent& file, std::span<const TReplacedMatch> matches) {
    TSplicedText out;
    const std::string_view bytes = file.Bytes;
    const std::u16string_view text = file.Text;
    size_t pos = MarkLength(file.Kind);
    if (bytes.size() < pos) {
        out.Failure = FailureFor(file);
        return out;
    }
    out.Bytes.reserve(bytes.size());
    out.Bytes.append(bytes.substr(0, pos));

    // Takes the next bytes of the file if they are the encoding of piece.
    auto take = [&](std::u16string_view piece) -> bool {
        const std::string encoded = EncodeBody(piece, file.Kind, file.Charset);
        if (bytes.substr(pos, encoded.size()) != encoded) return false;
        pos += encoded.size();
        return true;
    };

    size_t copied = 0;
    for (const TReplacedMatch& m : matches) {
        const size_t start = static_cast<size_t>(m.Start);
        const size_t end = static_cast<size_t>(m.End);
        if (m.Start < 0 || start < copied || end < start || end > text.size()) {
            out.Failure = u"matches out of order";
            return out;
        }
        const size_t before = pos;
        if (!take(text.substr(copied, start - copied))) {
            out.Failure = FailureFor(file);
            return out;
        }
        out.Bytes.append(bytes.substr(before, pos - before));
        if (!take(text.substr(start, end - start))) {
            out.Failure = FailureFor(file);
            return out;
        }
        out.Bytes += EncodeBody(m.With, file.Kind, file.Charset);
        copied = end;
    }
    const size_t before = pos;
    if (!take(text.substr(copied))) {
        out.Failure = FailureFor(file);
        return out;
    }
    out.Bytes.append(bytes.substr(before, pos - before));
    // What decoding left out: only the odd last byte of a UTF-16 file, which
    // no match can reach and which stays.
    const size_t rest = bytes.size() - pos;
    if (rest != 0 && !(file.Kind == tekUtf16 && rest == 1)) {
        out.Failure = FailureFor(file);
        return out;
    }
    out.Bytes.append(bytes.substr(pos));
    out.Ok = true;
    return out;
}

}  // namespace trawlix

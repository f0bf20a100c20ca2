// TTextSplicer and ReplaceInFileBytes: a file's new bytes built from its own
// bytes between the matches, one match at a time. Any thread.
#include "engine/files/TextSplice.h"

#include <algorithm>
#include <utility>

#include "engine/base/Charset.h"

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

TTextSplicer::TTextSplicer(const TTextFileContent& file, TSpliceGrowth grow)
    : FFile(file), FGrow(std::move(grow)), FPos(MarkLength(file.Kind)) {
    const std::string_view bytes = FFile.Bytes;
    if (bytes.size() < FPos) {
        Refuse(FailureFor(FFile));
        return;
    }
    FRoom = bytes.size();
    FOut.Bytes.reserve(FRoom);
    FOut.Bytes.append(bytes.substr(0, FPos));
}

void TTextSplicer::Append(std::string_view piece) {
    const size_t need = FOut.Bytes.size() + piece.size();
    if (need > FRoom) {
        // Room doubles, as a string's does by itself, but only once the one
        // who bounds the memory has agreed, to the whole new buffer: the old
        // one is still there while the bytes move over.
        const size_t room = std::max(need, 2 * FRoom + 4096);
        if (FGrow) FGrow(room);
        FOut.Bytes.reserve(room);
        FRoom = room;
    }
    FOut.Bytes.append(piece);
}

void TTextSplicer::Refuse(std::u16string reason) {
    FRefused = true;
    FOut.Failure = std::move(reason);
    // What was built is of no use any more; the memory goes now, not at the
    // end of a scan that may have far to go.
    std::string().swap(FOut.Bytes);
}

bool TTextSplicer::Take(std::u16string_view piece) {
    const std::string encoded = EncodeBody(piece, FFile.Kind, FFile.Charset);
    if (std::string_view(FFile.Bytes).substr(FPos, encoded.size()) != encoded) return false;
    FPos += encoded.size();
    return true;
}

void TTextSplicer::Add(int32_t startUnit, int32_t endUnit, std::u16string_view with) {
    if (FRefused) return;
    const std::string_view bytes = FFile.Bytes;
    const std::u16string_view text = FFile.Text;
    const size_t start = static_cast<size_t>(startUnit);
    const size_t end = static_cast<size_t>(endUnit);
    if (startUnit < 0 || start < FCopied || end < start || end > text.size()) {
        Refuse(u"matches out of order");
        return;
    }
    const size_t before = FPos;
    if (!Take(text.substr(FCopied, start - FCopied))) {
        Refuse(FailureFor(FFile));
        return;
    }
    Append(bytes.substr(before, FPos - before));
    if (!Take(text.substr(start, end - start))) {
        Refuse(FailureFor(FFile));
        return;
    }
    Append(EncodeBody(with, FFile.Kind, FFile.Charset));
    FCopied = end;
}

TSplicedText TTextSplicer::Finish() {
    if (FRefused) return std::move(FOut);
    const std::string_view bytes = FFile.Bytes;
    const size_t before = FPos;
    if (!Take(std::u16string_view(FFile.Text).substr(FCopied))) {
        Refuse(FailureFor(FFile));
        return std::move(FOut);
    }
    Append(bytes.substr(before, FPos - before));
    // What decoding left out: only the odd last byte of a UTF-16 file, which
    // no match can reach and which stays.
    const size_t rest = bytes.size() - FPos;
    if (rest != 0 && !(FFile.Kind == tekUtf16 && rest == 1)) {
        Refuse(FailureFor(FFile));
        return std::move(FOut);
    }
    Append(bytes.substr(FPos));
    FOut.Ok = true;
    return std::move(FOut);
}

TSplicedText ReplaceInFileBytes(IRegExp2& regExp, const TTextFileContent& file, std::u16string_view replacement,
                                const TSpliceGrowth& grow) {
    TTextSplicer splicer(file, grow);
    regExp.ForEachReplacement(file.Text, replacement,
                              [&](int32_t start, int32_t end, std::u16string_view with) { splicer.Add(start, end, with); });
    return splicer.Finish();
}

}  // namespace trawlix

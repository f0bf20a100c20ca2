// Loading and saving history files by their mark.
#include "ui/HistoryFile.h"

#include <QFile>
#include <QSaveFile>

#include "engine/base/Charset.h"
#include "engine/base/Exception.h"
#include "engine/base/Utf.h"

namespace trawlix {

namespace {

// Turns a history file's bytes into a list of entries and back. Loading picks a decoder from the
// file's first bytes, decodes the whole content to UTF-16 and only then cuts it into lines. The
// mark it returns has to be handed to the save for the encoding to be kept, since the two share no
// state. Saving joins the entries into one text and encodes that in one go.
std::u16string FromUtf16(const QByteArray& bytes, qsizetype start, bool bigEndian) {
    std::u16string text;
    text.reserve(static_cast<size_t>((bytes.size() - start) / 2));
    // Stops before an odd last byte, which is dropped: 5 bytes with start 2 give one unit.
    // Surrogate pairs need no care, as units are copied one by one.
    for (qsizetype i = start; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        text.push_back(static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0));
    }
    return text;
}

// Puts the mark first, then two bytes for each unit: "A" (0x0041) becomes 41 00 after FF FE, or 00
// 41 after FE FF.
QByteArray ToUtf16(const QString& text, bool bigEndian) {
    QByteArray bytes;
    bytes.reserve(text.size() * 2 + 2);
    bytes.append(bigEndian ? "\xFE\xFF" : "\xFF\xFE", 2);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        bytes.append(bigEndian ? hi : lo);
        bytes.append(bigEndian ? lo : hi);
    }
    return bytes;
}

QString Message(const char* what, const QString& path, const QString& reason) {
    return QString::fromUtf8(what) + QStringLiteral(" \"") + path + QStringLiteral("\". ") + reason;
}

}  // namespace

THistory LoadHistoryFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(Message("Cannot open file", path, file.errorString()).toStdU16String());
    const QByteArray bytes = file.readAll();
    // readAll reports a failure only through error(); without this test a partly read file would
    // pass for a shorter list.
    if (file.error() != QFileDevice::NoError)
        throw Exception(Message("Cannot read file", path, file.errorString()).toStdU16String());

    THistory history;
    std::u16string text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        history.Mark = THistoryMark::Utf8;
        text = Utf8ToUtf16Replacing(std::string_view(bytes.constData() + 3, static_cast<size_t>(bytes.size() - 3)));
    } else if (bytes.startsWith("\xFF\xFE")) {
        history.Mark = THistoryMark::Utf16LE;
        text = FromUtf16(bytes, 2, false);
    } else if (bytes.startsWith("\xFE\xFF")) {
        history.Mark = THistoryMark::Utf16BE;
        text = FromUtf16(bytes, 2, true);
    } else {
        // Mark keeps its default None here, which sends a later save through the locale's charset
        // too.
        text = DecodeCharset(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), LocaleCharset());
    }

    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        history.Entries.append(QString::fromStdU16String(text.substr(start, end - start)));
        // Takes CR LF as one line end. In "a", CR, LF, "b" the CR is at 1, end moves to 2 and the
        // next line starts at 3. An empty line gives an empty entry, but a line end that closes
        // the text adds none, because start then equals the size and the loop ends.
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
        start = end + 1;
    }
    return history;
}

void SaveHistoryFile(const QString& path, const QStringList& entries, THistoryMark mark) {
    QString text;
    // An entry must hold no CR or LF itself, or loading would give it back as several.
    for (const QString& entry : entries) text += entry + QStringLiteral("\r\n");
    QByteArray bytes;
    switch (mark) {
        case THistoryMark::Utf8: {
            const std::string utf8 = Utf16ToUtf8Replacing(text.toStdU16String());
            bytes = QByteArray("\xEF\xBB\xBF") + QByteArray(utf8.data(), static_cast<qsizetype>(utf8.size()));
            break;
        }
        case THistoryMark::Utf16LE: bytes = ToUtf16(text, false); break;
        case THistoryMark::Utf16BE: bytes = ToUtf16(text, true); break;
        case THistoryMark::None: {
            const std::string encoded = EncodeCharset(text.toStdU16String(), LocaleCharset());
            bytes = QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size()));
            break;
        }
    }
    QSaveFile file(path);
    // The tests run in this order and stop at the first failure. After a short write commit() is
    // not reached, and QSaveFile's destructor discards the temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(Message("Cannot create file", path, file.errorString()).toStdU16String());
}

}  // namespace trawlix

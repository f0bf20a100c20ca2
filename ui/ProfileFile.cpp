// ReadIniValue and WriteIniValue over the whole file's lines.
#include "ui/ProfileFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include <string>
#include <string_view>

#include "engine/base/Utf.h"

namespace trawlix {

namespace {

const QString kSection = QStringLiteral("Trawlix");
constexpr qsizetype kValueLimit = 1023;  // a 1024-character buffer with its terminating null

// The file's bytes go through the lossless mapping of file names: a byte
// that is not UTF-8 (a comment typed in Latin-1, say) becomes a character of
// its own and is written back as that byte, so that writing one key keeps
// every other line as it was. A UTF-8 mark is kept too (bom).
QStringList ReadLines(const QString& path, bool* exists, bool* bom = nullptr) {
    QFile file(path);
    *exists = file.open(QIODevice::ReadOnly);
    if (!*exists) return {};
    QByteArray bytes = file.readAll();
    const bool marked = bytes.startsWith("\xEF\xBB\xBF");
    if (bom) *bom = marked;
    if (marked) bytes.remove(0, 3);
    const std::u16string decoded = Utf8ToUtf16(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    // Not QString::fromStdU16String: that would take a second mark for a
    // byte-order mark of its own and drop it.
    QString text(reinterpret_cast<const QChar*>(decoded.data()), static_cast<qsizetype>(decoded.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

// The section's name when line is a section header, else a null string.
QString SectionOf(const QString& line) {
    const QString t = line.trimmed();
    if (t.size() < 2 || t.front() != QLatin1Char('[')) return {};
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    if (close < 0) return {};
    return t.mid(1, close - 1).trimmed();
}

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The key of a key=value line (trimmed), or a null string.
QString KeyOf(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) return {};
    return line.left(eq).trimmed();
}

}  // namespace

QString ReadIniValue(const QString& key, const QString& def, const QString& path) {
    bool exists = false;
    const QStringList lines = ReadLines(path, &exists);
    bool inSection = false;
    for (const QString& line : lines) {
        const QString section = SectionOf(line);
        if (!section.isNull()) {
            inSection = SameName(section, kSection);
            continue;
        }
        if (!inSection) continue;
        const QString k = KeyOf(line);
        if (k.isNull() || !SameName(k, key)) continue;
        QString value = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
        if (value.size() >= 2 &&
            ((value.front() == QLatin1Char('"') && value.back() == QLatin1Char('"')) ||
             (value.front() == QLatin1Char('\'') && value.back() == QLatin1Char('\''))))
            value = value.mid(1, value.size() - 2);
        return value.left(kValueLimit);
    }
    return def.left(kValueLimit);
}

void WriteIniValue(const QString& key, const QString& value, const QString& path) {
    QString v = value;
    const qsizetype lineBreak = v.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (lineBreak >= 0) v.truncate(lineBreak);
    const QString entry = key + QLatin1Char('=') + v;

    bool exists = false;
    bool bom = false;
    QStringList lines = ReadLines(path, &exists, &bom);
    qsizetype sectionAt = -1;
    qsizetype sectionEnd = -1;  // one past its last key line
    bool written = false;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString section = SectionOf(lines[i]);
        if (!section.isNull()) {
            if (inSection) break;  // the first section of that name is the one
            inSection = SameName(section, kSection);
            if (inSection) {
                sectionAt = i;
                sectionEnd = i + 1;
            }
            continue;
        }
        if (!inSection) continue;
        if (!lines[i].trimmed().isEmpty()) sectionEnd = i + 1;
        const QString k = KeyOf(lines[i]);
        if (!k.isNull() && SameName(k, key)) {
            lines[i] = entry;
            written = true;
            break;
        }
    }
    if (!written) {
        if (sectionAt < 0) {
            lines.append(QLatin1Char('[') + kSection + QLatin1Char(']'));
            lines.append(entry);
        } else {
            lines.insert(sectionEnd, entry);
        }
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    std::string bytes = bom ? "\xEF\xBB\xBF" : "";
    for (const QString& line : lines) bytes += Utf16ToUtf8(line.toStdU16String()) + "\r\n";
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.commit();
}

}  // namespace trawlix

// Fuzz target: the settings file's reader and writer on arbitrary file
// content. No crash; after one key is written, every other line of the file
// survives as it was, in its place, and the key reads back as written (cut
// at a line break and to 1023 characters, trimmed). The fuzzer's thread;
// the file lives in a temporary folder of the process.
//
// Input: one byte choosing the key, the value up to a NUL byte (UTF-8), then
// the file's bytes.
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "ui/ProfileFile.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "ProfileFuzz: %s\n", what);
    std::abort();
}

std::string gFolder;
QString gPath;

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
}

const char* const kKeys[] = {"Folder", "Files", "FilesNot", "Pattern", "RegExp", "IgnoreCase", "MultiLine",
                             "CountMatches", "TabSize", "pattern"};

// The file's lines as bytes, ended by CR LF, CR or LF; a last line break
// opens no further line.
QList<QByteArray> Lines(const QByteArray& bytes) {
    QList<QByteArray> lines;
    QByteArray line;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines.append(line);
            line.clear();
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.isEmpty()) lines.append(line);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    gFolder = std::string(tmp && *tmp ? tmp : "/tmp") + "/trawlix-fuzz-XXXXXX";
    if (!mkdtemp(gFolder.data())) std::abort();
    std::atexit(RemoveFolder);
    gPath = QString::fromStdString(gFolder + "/Trawlix.ini");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace trawlix;
    if (size < 1) return 0;
    const QString key = QString::fromLatin1(kKeys[data[0] % std::size(kKeys)]);
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const qsizetype nul = rest.indexOf('\0');
    const QString value = QString::fromUtf8(nul < 0 ? rest : rest.left(nul));
    const QByteArray before = nul < 0 ? QByteArray() : rest.mid(nul + 1);
    {
        QFile file(gPath);
        Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(before) == before.size(),
              "cannot write the input file");
    }

    (void)ReadIniValue(key, QStringLiteral("default"), gPath);
    WriteIniValue(key, value, gPath);
    QByteArray after;
    {
        QFile file(gPath);
        Check(file.open(QIODevice::ReadOnly), "the file is gone");
        after = file.readAll();
    }

    // The old lines, in order, with at most one of them (a line of that key)
    // replaced, and at most two lines added: the key's, and a section header.
    // A UTF-8 mark stays where it was, in front of the file.
    const QByteArray mark("\xEF\xBB\xBF");
    Check(before.startsWith(mark) == after.startsWith(mark), "the UTF-8 mark was lost or added");
    const QList<QByteArray> oldLines = Lines(before.startsWith(mark) ? before.mid(3) : before);
    const QList<QByteArray> newLines = Lines(after.startsWith(mark) ? after.mid(3) : after);
    auto keptIn = [&](qsizetype skip) {
        qsizetype n = 0;
        for (qsizetype o = 0; o < oldLines.size(); ++o) {
            if (o == skip) continue;
            while (n < newLines.size() && newLines[n] != oldLines[o]) ++n;
            if (n == newLines.size()) return false;
            ++n;
        }
        return true;
    };
    bool kept = keptIn(-1) && newLines.size() <= oldLines.size() + 2;
    for (qsizetype i = 0; !kept && i < oldLines.size(); ++i) {
        const qsizetype eq = oldLines[i].indexOf('=');
        if (eq < 0 || QString::fromUtf8(oldLines[i].left(eq)).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        kept = keptIn(i) && newLines.size() <= oldLines.size() + 1;
    }
    Check(kept, "a line other than the key's was lost or changed");

    QString expected = value;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (expected[i] == QLatin1Char('\r') || expected[i] == QLatin1Char('\n')) {
            expected.truncate(i);
            break;
        }
    }
    expected = expected.trimmed();
    if (expected.size() >= 2 && ((expected.front() == u'"' && expected.back() == u'"') ||
                                 (expected.front() == u'\'' && expected.back() == u'\'')))
        expected = expected.mid(1, expected.size() - 2);
    Check(ReadIniValue(key, QStringLiteral("default"), gPath) == expected.left(1023), "the key reads back otherwise");
    return 0;
}

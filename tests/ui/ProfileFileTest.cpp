// The settings file's writer on files that the user edited by hand: bytes
// that are not UTF-8 and a UTF-8 mark survive the write of a key, byte for
// byte (found by fuzzing: they came back as U+FFFD and without the mark).
#include <QtTest>

#include <string>

#include "support/TempDir.h"
#include "ui/ProfileFile.h"

using namespace trawlix;
using namespace trawlix::test;

// Runs the settings writer and reader on real files in a temporary directory. Each data row pairs
// a file's bytes before the write with the exact bytes expected after Folder is set to new, and
// the value is then read back. A separate case reads a non-ASCII value from a file that starts
// with a mark.
class ProfileFileTest : public QObject {
    Q_OBJECT

private slots:
    void writingAKeyKeepsTheBytesOfEveryOtherLine_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("Latin-1 comment") << QByteArray("[Trawlix]\r\n; caf\xE9 cr\xE8me\r\nFolder=old\r\n")
                                         << QByteArray("[Trawlix]\r\n; caf\xE9 cr\xE8me\r\nFolder=new\r\n");
        // C3 lacks its continuation byte, ED A0 80 encodes a surrogate and F0 9F is cut short by
        // the line end. Folder is absent, so it is added to the section; the LF endings become
        // CRLF.
        QTest::newRow("broken UTF-8 in another key")
            << QByteArray("[Trawlix]\nPattern=\xC3(\xED\xA0\x80\xF0\x9F\n")
            << QByteArray("[Trawlix]\r\nPattern=\xC3(\xED\xA0\x80\xF0\x9F\r\nFolder=new\r\n");
        // Only one mark is skipped. The second stays part of the first line, which then is no
        // section header, so a new section is appended.
        QTest::newRow("two marks") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[Trawlix]\r\n")
                                   << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[Trawlix]\r\n[Trawlix]\r\nFolder=new\r\n");
        QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF[Trawlix]\r\nFolder=old\r\nFiles=\xC3\xA9\r\n")
                                    << QByteArray("\xEF\xBB\xBF[Trawlix]\r\nFolder=new\r\nFiles=\xC3\xA9\r\n");
    }
    void writingAKeyKeepsTheBytesOfEveryOtherLine() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        TempDir dir;
        dir.Write("Trawlix.ini", std::string(before.constData(), static_cast<size_t>(before.size())));
        const QString path = QString::fromStdString(dir / "Trawlix.ini");
        WriteIniValue(QStringLiteral("Folder"), QStringLiteral("new"), path);
        // Compared as raw bytes, since decoding to text could hide a replaced byte.
        const std::string written = ReadBytes(dir / "Trawlix.ini");
        QCOMPARE(QByteArray(written.data(), static_cast<qsizetype>(written.size())), after);
        QCOMPARE(ReadIniValue(QStringLiteral("Folder"), {}, path), QStringLiteral("new"));
    }

    void aValueBehindAMarkReadsAsText() {
        TempDir dir;
        dir.Write("Trawlix.ini", "\xEF\xBB\xBF[Trawlix]\r\nFiles=\xC3\xA9\r\n");
        QCOMPARE(ReadIniValue(QStringLiteral("Files"), {}, QString::fromStdString(dir / "Trawlix.ini")),
                 QString::fromUtf8("\xC3\xA9"));
    }
};

QTEST_MAIN(ProfileFileTest)
#include "ProfileFileTest.moc"

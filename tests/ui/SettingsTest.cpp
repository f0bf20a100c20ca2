// The settings file and the four histories, round-tripping through a
// temporary APPDATA: the profile rules, the keys with their defaults and
// conversions, the history files' marks and line ends, the sorted lists, and
// the close that cannot save.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <sys/stat.h>

#include "WindowFixture.h"
#include "ui/HistoryFile.h"
#include "ui/ProfileFile.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

// Each test gets its own TWindowWorld from init, and most put raw bytes into its settings folder,
// open the real window on them, and then look at the widgets or at the bytes a close leaves
// behind. Files have to be in place before the window is made, because it takes its values from
// them while opening. Form values go to Trawlix.ini on close, whereas typed text enters a history
// when a search is started. Other tests call the profile and history functions directly, without a
// window.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Keeps the order of the box, so comparing the result with a literal list checks the sorting as
// well as the content.
QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

}  // namespace

// QTest calls the private slots by name: a slot with a partner ending in _data runs once for each
// row of that partner, with init and cleanup around each run.
class SettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindowWorld> World;

    // The name is relative to the Trawlix folder inside the temporary settings folder. The bytes
    // carry their own line ends and marks, so a test controls exactly what the window will read.
    void WriteSetting(const std::string& name, const std::string& bytes) { World->Settings.Write("Trawlix/" + name, bytes); }
    // Returns undecoded bytes, so that CR LF pairs and byte order marks show up in the
    // comparisons.
    std::string ReadSetting(const std::string& name) { return ReadBytes(World->SettingsFile(name)); }

private slots:
    // A new world for every run, data rows included, so no settings carry over from one row to the
    // next.
    void init() {
        World = std::make_unique<TWindowWorld>();
    }
    // QTest calls this after a failed test too, so the window and its temporary folder never reach
    // the next run.
    void cleanup() {
        World.reset();
    }

    void firstStartUsesDefaultsAndTheFirstCloseWritesEverything() {
        TfTrawlixMain* w = World->Open();
        QVERIFY(w->cbIgnoreCase->isChecked());
        QVERIFY(w->rbCountFiles->isChecked());
        // 4 is the default for an absent TabSize key. The key is not among those the close writes
        // below.
        QCOMPARE(w->TabSize(), 4);
        w->cbFolder->setEditText(QStringLiteral("/src"));
        w->cbPattern->setEditText(QStringLiteral("\"quoted\""));
        w->cbMultiLine->setChecked(true);
        w->rbCountSubMatches->setChecked(true);
        QVERIFY(w->close());
        // The pattern is written with its quotation marks as typed; they are dropped on reading.
        // CountMatches=2 stands for rbCountSubMatches, and the eight keys come in a fixed order
        // with CR LF line ends.
        QCOMPARE(ReadSetting("Trawlix.ini"),
                 std::string("[Trawlix]\r\nFolder=/src\r\nFiles=\r\nFilesNot=\r\nPattern=\"quoted\"\r\nRegExp=0\r\n"
                             "IgnoreCase=1\r\nMultiLine=1\r\nCountMatches=2\r\n"));
        // The typed folder and pattern are in no history, because no search was started. The close
        // still creates all four files, empty.
        for (const char* f : {"Trawlix_Folders.txt", "Trawlix_Files.txt", "Trawlix_FilesNot.txt", "Trawlix_Patterns.txt"})
            QCOMPARE(ReadSetting(f), std::string());
        // Read back: the quotes are gone, as the profile rules say.
        World->Window.reset();
        // A second window over the same settings folder, so its values can only come from what the
        // first close wrote.
        w = World->Open();
        QCOMPARE(w->cbPattern->currentText(), QStringLiteral("quoted"));
        QCOMPARE(w->cbFolder->currentText(), QStringLiteral("/src"));
        QVERIFY(w->cbMultiLine->isChecked());
        QVERIFY(w->rbCountSubMatches->isChecked());
    }

    void keysAndConversions_data() {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("flags");  // RegExp, IgnoreCase, MultiLine as 0/1, then F, A or S
        QTest::addColumn<int>("tabSize");
        // A key that is present but empty differs from an absent one: IgnoreCase= gives 0, while
        // the rows without the key show its default of 1.
        QTest::newRow("empty IgnoreCase is clear") << "[Trawlix]\nIgnoreCase=\n" << "000F" << 4;
        // Section and key names match in any case, and spaces around a value are dropped. The
        // value must then be exactly 1: "true" and "01" both read as clear, " 1 " as set, which
        // gives 001.
        QTest::newRow("exactly 1") << "[trawlix]\nregexp=true\nIGNORECASE=01\nMultiLine= 1 \n" << "001F" << 4;
        QTest::newRow("CountMatches 1") << "[Trawlix]\nCountMatches=1\n" << "010A" << 4;
        QTest::newRow("CountMatches 2") << "[Trawlix]\nCountMatches=2\n" << "010S" << 4;
        // Anything other than 1 or 2 falls back to counting files; this row and the two after it
        // try a number too high, a word and a negative number.
        QTest::newRow("CountMatches 7") << "[Trawlix]\nCountMatches=7\n" << "010F" << 4;
        QTest::newRow("CountMatches x") << "[Trawlix]\nCountMatches=x\n" << "010F" << 4;
        QTest::newRow("CountMatches -1") << "[Trawlix]\nCountMatches=-1\n" << "010F" << 4;
        QTest::newRow("TabSize 8") << "[Trawlix]\nTabSize=8\n" << "010F" << 8;
        // TabSize is not brought into a range: 0 and -3 reach the window as they are.
        QTest::newRow("TabSize 0 unchanged") << "[Trawlix]\nTabSize=0\n" << "010F" << 0;
        QTest::newRow("TabSize -3 unchanged") << "[Trawlix]\nTabSize=-3\n" << "010F" << -3;
        QTest::newRow("other section ignored") << "[Other]\nRegExp=1\n[Trawlix]\nMultiLine=1\n" << "011F" << 4;
    }
    void keysAndConversions() {
        QFETCH(QString, ini);
        QFETCH(QString, flags);
        QFETCH(int, tabSize);
        WriteSetting("Trawlix.ini", ini.toStdString());
        TfTrawlixMain* w = World->Open();
        // Builds a string in the form of the flags column, for example "010F" for IgnoreCase alone
        // with files counted. The "-" appears in no row, so a form with no count mode chosen fails
        // the comparison.
        const QString seen = QString::number(w->cbRegExp->isChecked()) + QString::number(w->cbIgnoreCase->isChecked()) +
                             QString::number(w->cbMultiLine->isChecked()) +
                             (w->rbCountFiles->isChecked()     ? "F"
                              : w->rbCountMatches->isChecked() ? "A"
                              : w->rbCountSubMatches->isChecked() ? "S"
                                                                  : "-");
        QCOMPARE(seen, flags);
        QCOMPARE(w->TabSize(), tabSize);
    }

    // The conversion's own words, then where the value came from.
    void tabSizeThatIsNoNumberStopsTheWindow() {
        const QString ini = QString::fromStdString(World->SettingsFile("Trawlix.ini"));
        // The empty value belongs here: only an absent TabSize key gives 4, an empty one is an
        // error like "abc". "8x" shows that leading digits are not enough.
        for (const char* value : {"abc", "", "8x"}) {
            WriteSetting("Trawlix.ini", std::string("[Trawlix]\nTabSize=") + value + "\n");
            try {
                // Made directly instead of through World->Open, so the constructor's exception
                // arrives in the catch below.
                TfTrawlixMain w;
                QFAIL("the window was made");
            } catch (const Exception& e) {
                QCOMPARE(QString::fromStdU16String(e.Message()),
                         QStringLiteral("'%1' is not a valid integer value.\nKey \"TabSize\" in section [Trawlix] of \"%2\"")
                             .arg(QLatin1String(value), ini));
                // Shown as it is: it ends in a quotation mark, so no full stop is added.
                QCOMPARE(ErrorText(QString::fromStdU16String(e.Message())), QString::fromStdU16String(e.Message()));
            }
        }
    }

    void valuesAreCutTo1023Characters() {
        const std::string longText(1500, 'x');
        WriteSetting("Trawlix.ini", "[Trawlix]\nPattern=" + longText + "\n");
        TfTrawlixMain* w = World->Open();
        QCOMPARE(w->cbPattern->currentText(), QString(1023, QLatin1Char('x')));
        // The limit holds for a default as well: the key is absent, and the 1100 characters passed
        // in come back as 1023.
        QCOMPARE(ReadIniValue(QStringLiteral("Missing"), QString(1100, QLatin1Char('d')),
                              Q(World->SettingsFile("Trawlix.ini"))).size(),
                 1023);
    }

    void writingKeepsOtherLinesAndReplacesInPlace() {
        const QString path = Q(World->SettingsFile("Trawlix.ini"));
        WriteSetting("Trawlix.ini", "; mine\n[Other]\nFolder=keep\n[TRAWLIX]\n  folder = old \nTabSize=8\n\n[Last]\nx=1\n");
        WriteIniValue(QStringLiteral("Folder"), QStringLiteral("new"), path);
        WriteIniValue(QStringLiteral("Files"), QStringLiteral("f"), path);
        // "[TRAWLIX]" is found despite its case and keeps its spelling, while "  folder = old " is
        // replaced whole by "Folder=new" at the same place. Files is a new key, so it goes after
        // the section's last entry, TabSize=8, and before the blank line ahead of [Last].
        // Folder=keep in [Other] is untouched, and the LF line ends become CR LF.
        QCOMPARE(ReadSetting("Trawlix.ini"),
                 std::string("; mine\r\n[Other]\r\nFolder=keep\r\n[TRAWLIX]\r\nFolder=new\r\nTabSize=8\r\nFiles=f\r\n\r\n"
                             "[Last]\r\nx=1\r\n"));
        QCOMPARE(ReadIniValue(QStringLiteral("FOLDER"), {}, path), QStringLiteral("new"));
        QCOMPARE(ReadIniValue(QStringLiteral("x"), QStringLiteral("d"), path), QStringLiteral("d"));  // another section
        // A line break in a value would become a key of its own: the value is
        // cut there, and every later start still opens.
        WriteIniValue(QStringLiteral("Pattern"), QStringLiteral("foo\nTabSize=abc"), path);
        QCOMPARE(ReadIniValue(QStringLiteral("Pattern"), {}, path), QStringLiteral("foo"));
        QCOMPARE(ReadIniValue(QStringLiteral("TabSize"), {}, path), QStringLiteral("8"));
        // The file is replaced whole, never left with a temporary beside it.
        QCOMPARE(QDir(Q(World->SettingsFile(""))).entryList(QDir::Files), QStringList{"Trawlix.ini"});
    }

    void historiesLoadEachOnItsOwnAndSaveSorted() {
        // No folders history: the other three load all the same.
        WriteSetting("Trawlix_Files.txt", "zeta\r\nAlpha\r\nbeta\r\n");
        // LF, a lone CR and the end of the file each end an entry, so this gives three.
        WriteSetting("Trawlix_FilesNot.txt", "one\ntwo\rthree");
        // The literal is split before the "e" because that letter is a hex digit and would
        // otherwise become part of the \x9F escape.
        WriteSetting("Trawlix_Patterns.txt", "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e\r\nabc\r\n");
        TfTrawlixMain* w = World->Open();
        QCOMPARE(Items(w->cbFolder), QStringList());
        QCOMPARE(Items(w->cbFiles), (QStringList{"Alpha", "beta", "zeta"}));
        QCOMPARE(Items(w->cbNotFiles), (QStringList{"one", "three", "two"}));
        // The sort ignores case: by character code "G" would come before "a".
        QCOMPARE(Items(w->cbPattern), (QStringList{"abc", QString::fromUtf8("Gr\u00fc\u00dfe")}));
        QVERIFY(w->close());
        // The close creates the folders history that was absent at the start.
        QCOMPARE(ReadSetting("Trawlix_Folders.txt"), std::string());
        QCOMPARE(ReadSetting("Trawlix_Files.txt"), std::string("Alpha\r\nbeta\r\nzeta\r\n"));
        QCOMPARE(ReadSetting("Trawlix_FilesNot.txt"), std::string("one\r\nthree\r\ntwo\r\n"));
        // The file came with a UTF-8 mark and gets it back; the two unmarked histories above are
        // written without one.
        QCOMPARE(ReadSetting("Trawlix_Patterns.txt"), std::string("\xEF\xBB\xBF" "abc\r\nGr\xC3\xBC\xC3\x9F" "e\r\n"));
    }

    void historyMarksRoundTrip_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<THistoryMark>("mark");
        // The length is given because the bytes contain zeros, at which the constructor would
        // otherwise stop: 2 for the mark and 12 for six UTF-16 units make 14. The entries stay as
        // "b", "a", so loading a file does not sort; the window does that.
        QTest::newRow("UTF-16LE") << QByteArray("\xFF\xFE" "b\0\r\0\n\0a\0\r\0\n\0", 14) << QStringList{"b", "a"}
                                  << THistoryMark::Utf16LE;
        QTest::newRow("UTF-16BE") << QByteArray("\xFE\xFF\0x\0\r\0\n", 8) << QStringList{"x"} << THistoryMark::Utf16BE;
        QTest::newRow("UTF-8") << QByteArray("\xEF\xBB\xBF\xE2\x82\xAC\n") << QStringList{QString::fromUtf8("\u20ac")}
                               << THistoryMark::Utf8;
        QTest::newRow("no mark") << QByteArray("plain\rlast") << QStringList{"plain", "last"} << THistoryMark::None;
    }
    void historyMarksRoundTrip() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, entries);
        QFETCH(THistoryMark, mark);
        const QString path = Q(World->Settings / "h.txt");
        World->Settings.Write("h.txt", bytes.toStdString());
        const THistory h = LoadHistoryFile(path);
        QCOMPARE(h.Entries, entries);
        QCOMPARE(h.Mark, mark);
        // Written with the mark that was read, so the second load must find the same encoding as
        // well as the same entries.
        SaveHistoryFile(path, h.Entries, h.Mark);
        const THistory again = LoadHistoryFile(path);
        QCOMPARE(again.Entries, entries);
        QCOMPARE(again.Mark, mark);
        // The last entry gets a line end too, even for "plain\rlast", which had none. It is CR LF
        // in the file's own encoding: 00 0D 00 0A for UTF-16BE, 0D 00 0A 00 for UTF-16LE.
        QVERIFY(QByteArray::fromStdString(ReadBytes(path.toStdString())).endsWith(mark == THistoryMark::Utf16BE ? QByteArray("\0\r\0\n", 4)
                                                                                 : mark == THistoryMark::Utf16LE ? QByteArray("\r\0\n\0", 4)
                                                                                                                 : QByteArray("\r\n")));
    }

    // A settings file kept elsewhere through a link (a dotfiles folder) stays
    // a link; the file it leads to gets the new content.
    void linkedSettingsFilesStayLinks() {
        World->Settings.Write("dotfiles/Trawlix.ini", "[Trawlix]\nTabSize=8\n");
        World->Settings.Write("dotfiles/Trawlix_Patterns.txt", "old\r\n");
        World->Settings.MakeDir("Trawlix");
        World->Settings.Symlink(World->Settings / "dotfiles/Trawlix.ini", "Trawlix/Trawlix.ini");
        World->Settings.Symlink(World->Settings / "dotfiles/Trawlix_Patterns.txt", "Trawlix/Trawlix_Patterns.txt");
        TfTrawlixMain* w = World->Open();
        QCOMPARE(w->TabSize(), 8);
        w->cbFolder->setEditText(Q(World->Settings / "dotfiles"));
        w->cbPattern->setEditText(QStringLiteral("new"));
        // The search is needed to put "new" into the patterns history; text that is merely typed
        // would leave that list as loaded.
        w->btnStart->click();
        QVERIFY(WaitForSearches(w));
        QVERIFY(w->close());
        QVERIFY(QFileInfo(Q(World->SettingsFile("Trawlix.ini"))).isSymLink());
        QVERIFY(QFileInfo(Q(World->SettingsFile("Trawlix_Patterns.txt"))).isSymLink());
        // Read at the link's target: the loaded "old" and the added "new" are both there, in
        // sorted order.
        QCOMPARE(ReadBytes(World->Settings / "dotfiles/Trawlix_Patterns.txt"), std::string("new\r\nold\r\n"));
        QCOMPARE(ReadIniValue(QStringLiteral("TabSize"), {}, Q(World->Settings / "dotfiles/Trawlix.ini")),
                 QStringLiteral("8"));
    }

    void aHistoryEntryWithALineBreakIsNotAdded() {
        TfTrawlixMain* w = World->Open();
        w->cbFolder->setEditText(QStringLiteral("/a\nb"));
        w->cbPattern->setEditText(QStringLiteral("x"));
        w->btnStart->click();
        QVERIFY(WaitForSearches(w));
        // History files hold one entry per line, so "/a\nb" would come back as two folders. The
        // search still runs, and the pattern beside it is added as usual.
        QCOMPARE(w->cbFolder->count(), 0);
        QCOMPARE(w->cbPattern->count(), 1);
    }

    // A history that cannot be written: the user is asked; No keeps the
    // window open, Yes closes it and saves what can be saved.
    void aCloseThatCannotSaveAsks() {
        TfTrawlixMain* w = World->Open();
        w->cbPattern->setEditText(QStringLiteral("kept"));
        // Added straight to the list, which gives the files history something to save without a
        // search.
        w->cbFiles->addItem(QStringLiteral("entry"));
        // A folder where the folders history should be makes its save fail.
        World->Settings.MakeDir("Trawlix/Trawlix_Folders.txt");
        World->AnswerYes = false;
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QCOMPARE(int(World->Boxes.size()), 1);
        QCOMPARE(World->Boxes[0].Kind, QStringLiteral("question"));
        QVERIFY(World->Boxes[0].Text.contains(QStringLiteral("Trawlix_Folders.txt")));
        // The histories are tried before the settings file, so answering No leaves Trawlix.ini
        // unwritten.
        QVERIFY(!QFile::exists(Q(World->SettingsFile("Trawlix.ini"))));
        // Asked again, and this time closed: the rest is saved.
        World->AnswerYes = true;
        QVERIFY(w->close());
        QCOMPARE(int(World->Boxes.size()), 2);
        // One failed history does not hold back the others or the settings file once the user has
        // answered Yes.
        QCOMPARE(ReadSetting("Trawlix_Files.txt"), std::string("entry\r\n"));
        QCOMPARE(ReadIniValue(QStringLiteral("Pattern"), {}, Q(World->SettingsFile("Trawlix.ini"))),
                 QStringLiteral("kept"));
    }

    void withoutAppDataTheConfigFolderIsUsed() {
        World->Window.reset();
        TempDir config;
        qunsetenv("APPDATA");
        // Both variables have to be changed before the window below is made, since its settings
        // are looked up from then on. The Trawlix folder is then expected directly under this one.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path()));
        {
            TfTrawlixMain w;
            w.show();
            w.cbFolder->setEditText(QStringLiteral("/x"));
            QVERIFY(w.close());
        }
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(ReadIniValue(QStringLiteral("Folder"), {}, Q(config / "Trawlix/Trawlix.ini")), QStringLiteral("/x"));
    }
};

// The test class is declared in this source file, so the moc output has to be included after it.
QTEST_MAIN(SettingsTest)
#include "SettingsTest.moc"

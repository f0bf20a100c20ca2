// Opening a file at a line: the editor command split into words and filled
// in word by word (names with blanks, quotes, ;, $(...), a leading -), the
// order in which the Editor setting, $VISUAL, $EDITOR and the default
// application are tried, and real starts of a fake editor that records its
// arguments, a fake terminal, and editors that cannot be started.
#include <QtTest>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "support/EnvScope.h"
#include "support/TempDir.h"
#include "ui/EditorCommand.h"
#include "ui/EditorLauncher.h"
#include "WindowFixture.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

using TWords = std::vector<std::u16string>;

QStringList Q(const TWords& words) {
    QStringList out;
    for (const std::u16string& w : words) out << QString::fromStdU16String(w);
    return out;
}

std::u16string U(const QString& s) { return s.toStdU16String(); }

// A system of fixed variables and programs.
TEditorSystem FakeSystem(std::map<std::string, std::u16string> env, std::vector<std::u16string> programs) {
    TEditorSystem system;
    // The lambdas capture copies because the returned system outlives this function's parameters;
    // references would dangle by the time PlanEditor calls them. A name missing from the map gives
    // nullopt (unset), which stays distinct from a variable set to blanks.
    system.Environment = [env](const char* name) -> std::optional<std::u16string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    system.OnPath = [programs](const std::u16string& name) {
        return std::find(programs.begin(), programs.end(), name) != programs.end();
    };
    // A fixed folder makes the absolute paths predictable: "-x" has to come out as "/work/here/-x"
    // wherever the tests run.
    system.CurrentFolder = [] { return std::u16string(u"/work/here"); };
    return system;
}

// A fake program that writes its own name and its arguments, each ended by a
// NUL, to record, and renames it into place once complete.
void WriteRecorder(const std::string& program, const std::string& record) {
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before it is made executable and run. printf repeats its format for each argument, giving
    // one NUL after each. The record path stands between single quotes in the script, so it must
    // not contain one itself.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" << record << ".part' && mv '" << record
                           << ".part' '" << record << "'\n";
    ::chmod(program.c_str(), 0755);
}

// What the recorder wrote, once it has written it.
QStringList Recorded(const std::string& record) {
    // The final name appears only through the script's mv, so its existence means the record is
    // complete. On a timeout the placeholder word makes the caller's comparison fail readably
    // instead of reading a file that is not there.
    if (!WaitUntil([&] { return QFileInfo::exists(QString::fromStdString(record)); }, 30000)) return {"(nothing)"};
    const std::string bytes = ReadBytes(record);
    QStringList words;
    size_t at = 0;
    // Each word runs up to its NUL, so an empty argument is kept as an empty word. For "ed\0-n\0"
    // the ends are 2 and 5, giving "ed" and "-n"; the search from 6 then finds nothing and the
    // loop stops.
    for (size_t end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
        words << QString::fromStdU16String(DecodePath(bytes.substr(at, end - at)));
    return words;
}

}  // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data. The slots up to
// "Real starts" work on fixed input and start no process; those after it call OpenFileAtLine,
// which acts on the real environment and file system.
class EditorLauncherTest : public QObject {
    Q_OBJECT

private slots:
    void splitsIntoWords_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("blanks and tabs") << " code\t -g  %f:%l " << QStringList{"code", "-g", "%f:%l"};
        QTest::newRow("double quotes") << "\"/opt/my editor/ed\" \"%f\"" << QStringList{"/opt/my editor/ed", "%f"};
        // Between single quotes a backslash and a double quote are plain characters. Two quoted
        // runs with no blank between them form one word, so 'x''y' is xy.
        QTest::newRow("single quotes keep all") << "'a \\\" b' 'x''y'" << QStringList{"a \\\" b", "xy"};
        // Inside double quotes a backslash disappears only before a quote or another backslash.
        // Before the d it is kept, so the word is a"b\c\d.
        QTest::newRow("escapes inside double quotes") << "\"a\\\"b\\\\c\\d\"" << QStringList{"a\"b\\c\\d"};
        QTest::newRow("backslash outside quotes") << "my\\ ed \\'x" << QStringList{"my ed", "'x"};
        QTest::newRow("quotes join") << "--file=\"%f\" a'b'\"c\"" << QStringList{"--file=%f", "abc"};
        // A pair of quotes makes a word even with nothing inside, whereas blanks alone make none,
        // as the last row shows.
        QTest::newRow("empty word") << "ed \"\" x" << QStringList{"ed", "", "x"};
        QTest::newRow("shell syntax is text") << "ed ; rm -rf ~ | $(x) `y` > z &"
                                              << QStringList{"ed", ";", "rm", "-rf", "~", "|", "$(x)", "`y`", ">", "z", "&"};
        QTest::newRow("nothing") << "  " << QStringList{};
    }
    void splitsIntoWords() {
        QFETCH(QString, command);
        QFETCH(QStringList, words);
        QCOMPARE(Q(SplitCommandWords(U(command))), words);
    }

    void unclosedQuotesAreErrors() {
        // The last input ends in a quote, but the backslash escapes it, so the quoted run is still
        // open. The third ends in a backslash with no character to escape.
        for (const char16_t* bad : {u"ed \"a", u"ed 'a", u"ed a\\", u"ed \"a\\\""}) {
            // A call that returns normally never reaches the catch block, so without this flag a
            // missing error would pass unnoticed.
            bool raised = false;
            try {
                SplitCommandWords(bad);
            } catch (const Exception& e) {
                raised = true;
                const QString m = QString::fromStdU16String(MessageOf(e));
                QVERIFY2(m.contains("quotation mark") || m.contains("backslash"), qPrintable(m));
            }
            QVERIFY2(raised, qPrintable(QString::fromStdU16String(bad)));
        }
    }

    void fillsInEachWord_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("filled");
        QTest::addColumn<bool>("sawFile");
        QTest::newRow("file") << "%f" << "/a b/c.txt" << "/a b/c.txt" << true;
        QTest::newRow("line") << "+%l" << "/x" << "+42" << false;
        QTest::newRow("both in one word") << "%f:%l" << "/x y" << "/x y:42" << true;
        QTest::newRow("percent") << "100%%" << "/x" << "100%" << false;
        QTest::newRow("other percent stays") << "%d %" << "/x" << "%d %" << false;
        QTest::newRow("a name with shell syntax stays one word")
            << "%f" << "/t/a; rm -rf \"$(id)\" `x` 'q'.txt" << "/t/a; rm -rf \"$(id)\" `x` 'q'.txt" << true;
        // The word is filled in one pass and inserted text is not scanned again. A second pass
        // would turn the name into "/t/42/t/%l%f", a different file.
        QTest::newRow("a name with %l is not filled in again") << "%f" << "/t/%l%f" << "/t/%l%f" << true;
    }
    void fillsInEachWord() {
        QFETCH(QString, word);
        QFETCH(QString, file);
        QFETCH(QString, filled);
        QFETCH(bool, sawFile);
        // Starts false so that the rows without %f show that SubstituteWord leaves it unset; "+%l"
        // becomes "+42" and the flag stays false.
        bool saw = false;
        QCOMPARE(QString::fromStdU16String(SubstituteWord(U(word), U(file), 42, saw)), filled);
        QCOMPARE(saw, sawFile);
    }

    void triesTheEditorsInOrder_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("visual");   // "-" for unset
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<int>("source");
        QTest::addColumn<QStringList>("words");
        const QString f = "/t/a b.txt";
        const QStringList terms{"xterm", "konsole"};
        QTest::newRow("setting first") << "ed --line %l \"%f\"" << "vis" << "edt" << terms
                                       << int(TEditorSource::Setting) << QStringList{"ed", "--line", "7", f};
        // The empty program list also shows that a command from the setting needs no terminal,
        // unlike one from $VISUAL or $EDITOR.
        QTest::newRow("setting without %f gets the file last")
            << "ed +%l" << "-" << "-" << QStringList{} << int(TEditorSource::Setting) << QStringList{"ed", "+7", f};
        // konsole is chosen although xterm comes first in terms: the preference among terminals
        // belongs to the planner, not to the order of this list. The line and the file are
        // appended as two words, "+7" and the name with its blank.
        QTest::newRow("blank setting: $VISUAL in a terminal")
            << "  " << "gvim -f" << "nano" << terms << int(TEditorSource::Visual)
            << QStringList{"konsole", "-e", "gvim", "-f", "+7", f};
        QTest::newRow("blank $VISUAL: $EDITOR") << "" << " " << "nano" << QStringList{"x-terminal-emulator", "xterm"}
                                                << int(TEditorSource::Editor)
                                                << QStringList{"x-terminal-emulator", "-e", "nano", "+7", f};
        QTest::newRow("gnome-terminal runs after --") << "" << "-" << "vi" << QStringList{"gnome-terminal", "xterm"}
                                                      << int(TEditorSource::Editor)
                                                      << QStringList{"gnome-terminal", "--", "vi", "+7", f};
        // Both variables name an editor here, but with no terminal to run it in they are passed
        // over, and the plan carries no words.
        QTest::newRow("no terminal: default application")
            << "" << "vi" << "vi" << QStringList{} << int(TEditorSource::DefaultApplication) << QStringList{};
        QTest::newRow("nothing set: default application")
            << "" << "-" << "-" << terms << int(TEditorSource::DefaultApplication) << QStringList{};
    }
    void triesTheEditorsInOrder() {
        QFETCH(QString, setting);
        QFETCH(QString, visual);
        QFETCH(QString, editor);
        QFETCH(QStringList, programs);
        QFETCH(int, source);
        QFETCH(QStringList, words);
        std::map<std::string, std::u16string> env;
        // "-" keeps the variable out of the map, so the lookup gives nullopt. A blank value is put
        // in, which lets the rows test that blank counts as unset.
        if (visual != "-") env["VISUAL"] = U(visual);
        if (editor != "-") env["EDITOR"] = U(editor);
        TWords onPath;
        for (const QString& p : programs) onPath.push_back(U(p));
        const TEditorPlan plan = PlanEditor(U(setting), FakeSystem(env, onPath), u"/t/a b.txt", 7);
        QCOMPARE(int(plan.Source), source);
        QCOMPARE(Q(plan.Words), words);
    }

    void aRelativeFileIsMadeAbsolute() {
        // A search of a folder named "-rf" given relative to the current one.
        const TEditorPlan plan = PlanEditor(u"ed %f", FakeSystem({}, {}), u"-rf/a.txt", 1);
        // Passed on as given, "-rf/a.txt" could be read by the editor as options. The current
        // folder in front makes the argument start with a slash.
        QCOMPARE(Q(plan.Words), (QStringList{"ed", "/work/here/-rf/a.txt"}));
        const TEditorPlan env = PlanEditor(u"", FakeSystem({{"EDITOR", u"vi"}}, {u"xterm"}), u"-x", 3);
        QCOMPARE(Q(env.Words), (QStringList{"xterm", "-e", "vi", "+3", "/work/here/-x"}));
    }

    void anUnsplittableVariableNamesItself() {
        try {
            // The quote before x is never closed. The user may not know which variable supplied
            // the command, so the message has to name it as well as the cause.
            PlanEditor(u"", FakeSystem({{"EDITOR", u"vi 'x"}}, {u"xterm"}), u"/a", 1);
            QFAIL("no error");
        } catch (const Exception& e) {
            const QString m = QString::fromStdU16String(MessageOf(e));
            QVERIFY2(m.contains("$EDITOR") && m.contains("quotation mark"), qPrintable(m));
        }
    }

    // ---- Real starts

    void theEditorGetsEachNameAsOneArgument() {
        TempDir dir;
        const std::string editor = dir / "my editor";
        WriteRecorder(editor, dir / "argv");
        const std::string file = dir / "-n; echo \"$(id)\" `x` 'it'.txt";
        dir.Write("-n; echo \"$(id)\" `x` 'it'.txt", "x\n");
        // The single quotes keep the blank in the editor's path from splitting it. arg() replaces
        // only %1; %f and %l have no digit after the percent sign and survive for the launcher to
        // fill in.
        const QString setting = QString("'%1' --goto '%f:%l' -- %f").arg(QString::fromStdString(editor));
        OpenFileAtLine(U(setting), DecodePath(file), 12);
        const QString f = QString::fromStdString(file);
        QCOMPARE(Recorded(dir / "argv"), (QStringList{QString::fromStdString(editor), "--goto", f + ":12", "--", f}));
    }

    void aNameThatIsNotUtf8KeepsItsBytes() {
        TempDir dir;
        const std::string editor = dir / "ed";
        WriteRecorder(editor, dir / "argv");
        const std::string file = dir / "caf\xE9.txt";
        const std::u16string decoded = DecodePath(file);
        // The command has no %f, so the file is appended, which gives two recorded words: the
        // program and the name.
        OpenFileAtLine(DecodePath(editor), decoded, 1);
        const QStringList argv = Recorded(dir / "argv");
        QCOMPARE(argv.size(), 2);
        // Compared as bytes after encoding again: E9 followed by a dot is not valid UTF-8, so the
        // name survives only if DecodePath and EncodePath are exact inverses for it.
        QCOMPARE(EncodePath(U(argv.value(1))), file);
    }

    void visualRunsInTheTerminal() {
        TempDir dir;
        WriteRecorder(dir / "x-terminal-emulator", dir / "argv");
        // Copied into a string before PATH is changed, since the pointer from getenv may not stay
        // valid afterwards. The old folders are kept because the recorder script needs mv.
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        // The temporary folder goes first so that the fake terminal is found before an installed
        // one of the same name.
        TEnvScope pathScope("PATH", dir.Path() + ":" + path);
        TEnvScope visual("VISUAL", std::string("vim -p"));
        TEnvScope editor("EDITOR", std::nullopt);
        OpenFileAtLine(u"", u"/t/a.txt", 5);
        QCOMPARE(Recorded(dir / "argv"),
                 (QStringList{QString::fromStdString(dir / "x-terminal-emulator"), "-e", "vim", "-p", "+5", "/t/a.txt"}));
    }

    void anEditorThatCannotStartIsNamed_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "/nonexistent/trawlix-editor" << "No such file or directory";
        QTest::newRow("not on PATH") << "trawlix-no-such-editor" << "No such file or directory";
        // The temporary folder does not exist yet when the rows are built, so this marker is
        // replaced by the real path inside the test.
        QTest::newRow("not executable") << "@plain" << "Permission denied";
    }
    void anEditorThatCannotStartIsNamed() {
        QFETCH(QString, program);
        QFETCH(QString, reason);
        TempDir dir;
        if (program == "@plain") {
            dir.Write("plain", "not a program\n");
            program = QString::fromStdString(dir / "plain");
        }
        try {
            OpenFileAtLine(U(program + " %f"), u"/t/a.txt", 1);
            QFAIL("started");
        } catch (const Exception& e) {
            const QString m = QString::fromStdU16String(MessageOf(e));
            // The program has to appear exactly as written in the setting, together with where it
            // was set; the system's reason is checked separately below.
            QVERIFY2(m.startsWith("Cannot start the editor \"" + program + "\" (the Editor setting in Trawlix.ini)"),
                     qPrintable(m));
            QVERIFY2(m.contains(reason), qPrintable(m));
        }
    }

    void noEditorAndNoApplicationSaysSo() {
        // A desktop that knows no application, and no terminal.
        TempDir dir;
        TEnvScope data("XDG_DATA_DIRS", dir / "none");
        TEnvScope home("XDG_DATA_HOME", dir / "none");
        TEnvScope config("XDG_CONFIG_HOME", dir / "none");
        TEnvScope visual("VISUAL", std::nullopt);
        TEnvScope editor("EDITOR", std::nullopt);
        // The explicit length keeps all three bytes; without it the string would end at the
        // leading NUL and the file would be empty.
        dir.Write("a.trawlix-unknown", std::string("\0\1\2", 3));
        try {
            OpenFileAtLine(u"", DecodePath(dir / "a.trawlix-unknown"), 1);
            QFAIL("opened");
        } catch (const Exception& e) {
            const QString m = QString::fromStdU16String(MessageOf(e));
            QVERIFY2(m.startsWith("No editor is set (Editor in Trawlix.ini, $VISUAL or $EDITOR)"), qPrintable(m));
        }
    }
};

// Supplies main with the application object and runs the slots. The class is defined in a source
// file, so its generated moc code has to be included after it.
QTEST_MAIN(EditorLauncherTest)
#include "EditorLauncherTest.moc"

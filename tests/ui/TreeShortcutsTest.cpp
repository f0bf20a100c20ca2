// The tree's keys and menu entries beyond the form's: Ctrl+Enter and "Open
// at Line" start the Editor setting's command at the line of a line node or
// at the first matching line of a file node, an editor that cannot start is
// reported, the setting is kept as the user wrote it; Escape aborts the
// selected running search and nothing else.
#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include <sys/stat.h>

#include "WindowFixture.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A fake editor at dir/relative that writes its arguments, each ended by a
// NUL, to record.
void WriteRecorder(const TempDir& dir, const std::string& relative, const std::string& record) {
    dir.Write(relative, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record + ".part' && mv '" + record + ".part' '" +
                            record + "'\n");
    QCOMPARE(::chmod((dir / relative).c_str(), 0755), 0);
}

QStringList Recorded(const std::string& record) {
    if (!WaitUntil([&] { return QFileInfo::exists(Q(record)); }, 30000)) return {"(nothing)"};
    const std::string bytes = ReadBytes(record);
    QStringList words;
    size_t at = 0;
    for (size_t end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
        words << Q(bytes.substr(at, end - at));
    std::remove(record.c_str());
    return words;
}

}  // namespace

class TreeShortcutsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindowWorld> World;
    std::unique_ptr<TempDir> Dir;
    TfTrawlixMain* W = nullptr;

    void Open(const std::string& editorSetting) {
        World->Settings.Write("Trawlix/Trawlix.ini", "[Trawlix]\r\nEditor=" + editorSetting + "\r\n");
        W = World->Open();
    }
    void StartSearch(const std::string& folder, const QString& pattern) {
        W->cbFolder->setEditText(Q(folder));
        W->cbPattern->setEditText(pattern);
        // Clicked without running the event loop: the job cannot hand over
        // its end before the test lets it.
        W->btnStart->click();
    }
    void Search(const std::string& folder, const QString& pattern) {
        StartSearch(folder, pattern);
        QVERIFY(WaitForSearches(W));
    }
    TTrawlixerNode* Root(int i) {
        TTreeNode* n = W->Nodes().GetFirstNode();
        while (n && i-- > 0) n = n->GetNextSibling();
        return dynamic_cast<TTrawlixerNode*>(n);
    }
    TTrawlixMatchNode* File(TTrawlixerNode* root) {
        for (TTreeNode* n = root; n; n = n->GetNext())
            if (auto* f = dynamic_cast<TTrawlixMatchNode*>(n)) return f;
        return nullptr;
    }
    void Select(TTreeNode* node) {
        W->tvMatches->selectionModel()->setCurrentIndex(W->Model()->IndexOf(node), QItemSelectionModel::ClearAndSelect);
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        W->tvMatches->setFocus();
        QTest::keyClick(W->tvMatches, key, modifiers);
    }
    QStringList Errors() const {
        QStringList errors;
        for (const TShownBox& b : World->Boxes) errors << b.Kind + ": " + b.Text;
        return errors;
    }

private slots:
    void init() {
        World = std::make_unique<TWindowWorld>();
        Dir = std::make_unique<TempDir>();
        Dir->Write("src/a file.txt", "one\ntwo\tneedle\nthree\nneedle four\n");
        WriteRecorder(*Dir, "bin/ed", *Dir / "argv");
    }
    void cleanup() {
        World.reset();
        Dir.reset();
        W = nullptr;
    }

    void ctrlEnterOpensTheLineOfALineNode() {
        Open("'" + (*Dir / "bin/ed") + "' --line=%l \"%f\"");
        Search(*Dir / "src", QStringLiteral("needle"));
        TTrawlixMatchNode* file = File(Root(0));
        QVERIFY(file);
        file->DoDblClick();
        auto* second = dynamic_cast<TTrawlixLineNode*>(file->GetLastChild());
        QVERIFY(second);
        Select(second);
        Key(Qt::Key_Return, Qt::ControlModifier);
        const QString path = Q(*Dir / "src/a file.txt");
        QCOMPARE(Recorded(*Dir / "argv"), (QStringList{"--line=4", path}));
        // The keypad's Enter too.
        Select(file->GetFirstChild());
        Key(Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
        QCOMPARE(Recorded(*Dir / "argv"), (QStringList{"--line=2", path}));
        QVERIFY2(World->Boxes.empty(), qPrintable(Errors().join('\n')));
        // Opening a line adds nothing to the tree.
        QCOMPARE(W->tvMatches->model()->rowCount(W->Model()->IndexOf(file)), 2);
    }

    void aFileNodeOpensItsFirstMatchingLine() {
        Open("'" + (*Dir / "bin/ed") + "' +%l");
        Search(*Dir / "src", QStringLiteral("needle"));
        TTrawlixMatchNode* file = File(Root(0));
        QVERIFY(file);
        // Its lines not listed: the file is read for the first one, and the
        // tree stays as it is.
        Select(file);
        Key(Qt::Key_Return, Qt::ControlModifier);
        const QString path = Q(*Dir / "src/a file.txt");
        QCOMPARE(Recorded(*Dir / "argv"), (QStringList{"+2", path}));
        QVERIFY(!file->MatchingLinesLoaded());
        QCOMPARE(file->Count(), 0);
        // From the menu entry, on the remembered node.
        W->aOpenAtLine->trigger();
        QCOMPARE(Recorded(*Dir / "argv"), (QStringList{"+2", path}));
        QVERIFY2(World->Boxes.empty(), qPrintable(Errors().join('\n')));
    }

    void anEditorThatCannotStartIsReported() {
        Open("/nonexistent/editor %f");
        Search(*Dir / "src", QStringLiteral("needle"));
        Select(File(Root(0)));
        Key(Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(World->Boxes.size(), size_t(1));
        QCOMPARE(World->Boxes[0].Kind, QStringLiteral("error"));
        QVERIFY(World->Boxes[0].Title.startsWith(QStringLiteral("Trawlix")));
        QVERIFY2(World->Boxes[0].Text.startsWith(
                     "Cannot start the editor \"/nonexistent/editor\" (the Editor setting in Trawlix.ini)"),
                 qPrintable(World->Boxes[0].Text));
        // An unclosed quotation mark is named as such.
        World->Boxes.clear();
        World->Window.reset();
        Open("ed 'x %f");
        Search(*Dir / "src", QStringLiteral("needle"));
        Select(File(Root(0)));
        Key(Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(World->Boxes.size(), size_t(1));
        QVERIFY2(World->Boxes[0].Text.contains("unclosed quotation mark"), qPrintable(World->Boxes[0].Text));
    }

    void theSettingIsKeptAsWritten() {
        Open("ed +%l %f");
        QVERIFY(W->close());
        const std::string ini = ReadBytes(World->SettingsFile("Trawlix.ini"));
        QVERIFY2(ini.find("[Trawlix]\r\nEditor=ed +%l %f\r\n") == 0, ini.c_str());
    }

    // ---- Escape

    void escapeAbortsTheSelectedRunningSearch() {
        for (int i = 0; i < 50; ++i) Dir->Write("many/d" + std::to_string(i) + "/f.txt", "needle\n");
        W = World->Open();
        StartSearch(*Dir / "many", QStringLiteral("needle"));
        StartSearch(*Dir / "many", QStringLiteral("needle"));
        TTrawlixerNode* first = Root(0);
        TTrawlixerNode* second = Root(1);
        QVERIFY(first->IsFinding());
        QVERIFY(second->IsFinding());
        // The first one, selected: only it stops.
        Select(first);
        Key(Qt::Key_Escape);
        QVERIFY(!first->IsFinding());
        QVERIFY(second->IsFinding());
        QCOMPARE(first->ImageIndex(), 3);
        QCOMPARE(first->GetLastChild()->Text(), std::u16string(u"Aborted by user"));
        const int rows = W->tvMatches->model()->rowCount(W->Model()->IndexOf(first));
        // Once it has ended, Escape does nothing to it.
        Key(Qt::Key_Escape);
        QCOMPARE(W->tvMatches->model()->rowCount(W->Model()->IndexOf(first)), rows);
        QVERIFY(second->IsFinding());
        QVERIFY(WaitForSearches(W));
        QCOMPARE(second->ImageIndex(), 0);
        QVERIFY(World->Boxes.empty());
    }

    void escapeOutsideTheTreeAbortsNothing() {
        for (int i = 0; i < 50; ++i) Dir->Write("many/d" + std::to_string(i) + "/f.txt", "needle\n");
        W = World->Open();
        StartSearch(*Dir / "many", QStringLiteral("needle"));
        TTrawlixerNode* root = Root(0);
        W->cbPattern->setFocus();
        QTest::keyClick(W->cbPattern, Qt::Key_Escape);
        QVERIFY(root->IsFinding());
        QVERIFY(WaitForSearches(W));
        QCOMPARE(root->ImageIndex(), 0);
    }
};

QTEST_MAIN(TreeShortcutsTest)
#include "TreeShortcutsTest.moc"

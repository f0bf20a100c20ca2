// The replace dialog and the replace command, driven as a user drives them:
// the dialog's controls, keys and layout, and the command from the real
// window over exact-byte files, the modal dialog answered from the test
// while it is open.
#include <QtTest>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QScreen>
#include <QTreeView>
#include <QTreeWidget>

#include <functional>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "WindowFixture.h"
#include "support/FileSeams.h"
#include "UiDriver.h"
#include "results/TrawlixNodes.h"
#include "ui/ReplaceProgressBox.h"
#include "ui/TrawlixReplace.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

// Gives an empty string when Qt has no accessible interface for the object, so a comparison fails
// with a message and nothing is dereferenced.
QString AccessibleName(QObject* o) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    return a ? a->text(QAccessible::Name) : QString();
}

// Turns the bytes of a path into text through DecodePath, both for what is typed into the folder
// box and for the paths expected in messages.
QString Q(const std::string& bytes) { return QString::fromStdU16String(DecodePath(bytes)); }

// What one run of the command showed: whether the dialog opened, the
// information boxes and the errors.
struct TRun {
    // Written through the pointer that Run hands to OnModal, and still false when no dialog came
    // up.
    bool DialogShown = false;
    // Texts of the boxes whose kind starts with "information", the ones with an undo offer
    // included, in the order shown.
    QStringList Summaries;
    // Texts of the boxes of every other kind, so an unexpected kind of box also shows up in a
    // check for no errors.
    QStringList Errors;
};

}  // namespace

// Most tests here take the same path: they write files into FDir, let Search fill the tree and
// select the new root, then call Run, which triggers the command and answers the dialog from
// inside its modal loop, and at the end read the files back byte for byte. The message boxes are
// gathered in World->Boxes and read from there. The hooks in ReplaceProgressSeam() are shared by
// the whole program, so cleanup has to empty them.
class TrawlixReplaceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindowWorld> World;
    // Borrowed from World; null outside a test.
    TfTrawlixMain* W = nullptr;
    // A child of the window, which deletes it; nothing here may do so. Run relies on the window's
    // command opening a dialog of this type.
    TfTrawlixReplace* FDialog = nullptr;
    // Set up last and removed last, so the window is gone before the folder it searched.
    std::unique_ptr<TempDir> FDir;

    // A search from the form, waited for; the root is selected afterwards.
    // It counts matches, or files.
    void Search(const QString& pattern, bool regExp = false, bool countFiles = false) {
        W->cbFolder->setEditText(Q(FDir->Path()));
        W->cbPattern->setEditText(pattern);
        // The expression, the RegExp box and the count choice are set on every call, so a second
        // search in the same test takes nothing over from the first. The other options stay as the
        // window has them.
        W->cbRegExp->setChecked(regExp);
        (countFiles ? W->rbCountFiles : W->rbCountMatches)->setChecked(true);
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        // A failed check leaves only this helper; the calling test is marked failed but runs on.
        QVERIFY(WaitForSearches(W));
        // A new search is the last top-level row. With no rows at all the row number is -1, the
        // index is invalid and nothing becomes current.
        QModelIndex last = W->tvMatches->model()->index(W->tvMatches->model()->rowCount() - 1, 0);
        W->tvMatches->setCurrentIndex(last);
    }

    // Runs "Replace..." on the selected search; answer acts on the open dialog.
    TRun Run(std::function<void(TfTrawlixReplace*)> answer) {
        TRun run;
        // Emptied so that the result covers this run alone.
        World->Boxes.clear();
        // The watch has to exist before the trigger, because the modal dialog keeps trigger from
        // returning until someone answers it. It is declared after run, so it is gone before the
        // flag it points to.
        auto watch = OnModal<TfTrawlixReplace>(std::move(answer), &run.DialogShown);
        // Returns when the command has ended, so all its boxes can be read right below.
        W->aReplace->trigger();
        for (const TShownBox& box : World->Boxes) {
            if (box.Kind.startsWith(QStringLiteral("information"))) {
                // QCOMPARE leaves by a plain return, which does not compile in a function that
                // returns a TRun. The lambda returns nothing, so the check can stand inside it; a
                // failure is recorded and the loop goes on.
                [&] { QCOMPARE(box.Title, QStringLiteral("Trawlix")); }();
                run.Summaries << box.Text;
            } else {
                run.Errors << box.Text;
            }
        }
        return run;
    }

    // Clears the memo first, because it may hold the text of an earlier use, then types key by key
    // as a user would and presses OK.
    static void TypeAndOk(TfTrawlixReplace* d, const QString& text) {
        d->txtReplaceWith->clear();
        QTest::keyClicks(d->txtReplaceWith, text);
        d->btnOk->click();
    }

private slots:
    void init() {
        World = std::make_unique<TWindowWorld>();
        W = World->Open();
        // As the program's entry makes and connects it.
        FDialog = new TfTrawlixReplace(W);
        // Without this connection the window's command would not reach the dialog made above.
        ConnectReplaceDialog(*W, *FDialog);
        FDir = std::make_unique<TempDir>();
    }

    void cleanup() {
        // The progress hook captures local variables of the test by reference. These are gone by
        // now, so the hook is dropped before anything else is torn down.
        ReplaceProgressSeam() = {};
        // Takes the window along, and with it the dialog, while the searched folder still exists.
        World.reset();
        W = nullptr;
        FDir.reset();
    }

    void controlsAtDesignSize() {
        TfTrawlixReplace& d = *FDialog;
        QCOMPARE(d.objectName(), QStringLiteral("fTrawlixReplace"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Replace"));
        QCOMPARE(d.size(), QSize(505, 529));
        QCOMPARE(d.font().family(), QStringLiteral("Verdana"));
        QCOMPARE(d.font().pixelSize(), 12);
        // Making the dialog must not show it; the command does that.
        QVERIFY(!d.isVisible());

        // The position in the dialog is compared as well as the name, so each control has to be a
        // direct child of the dialog for its rectangle to count from the dialog's corner.
        struct TRow {
            QWidget* Control;
            const char* Name;
            QRect Geometry;
        } rows[] = {
            {d.lblPattern, "lblPattern", QRect(8, 8, 491, 14)},
            {d.txtReplaceWith, "txtReplaceWith", QRect(8, 32, 489, 297)},
            {d.lblPreview, "lblPreview", QRect(8, 336, 489, 14)},
            {d.tvPreview, "tvPreview", QRect(8, 354, 489, 134)},
            {d.btnOk, "btnOk", QRect(312, 496, 89, 25)},
            {d.btnCancel, "btnCancel", QRect(408, 496, 89, 25)},
        };
        for (const TRow& r : rows) {
            QCOMPARE(r.Control->objectName(), QString::fromLatin1(r.Name));
            // The right-hand margin is 8 pixels, for instance 505 - (408 + 89) = 8 at Cancel, and
            // so is the bottom one, 529 - (496 + 25) = 8.
            QCOMPARE(r.Control->geometry(), r.Geometry);
            QCOMPARE(r.Control->parentWidget(), &d);
        }
        QCOMPARE(d.btnOk->text(), QStringLiteral("OK"));
        QCOMPARE(d.btnCancel->text(), QStringLiteral("Cancel"));
        QVERIFY(d.btnOk->isDefault());
        QVERIFY(!d.btnCancel->isDefault());
        QCOMPARE(d.txtReplaceWith->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(d.txtReplaceWith->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Without wrapping, a line on the screen is a line of the replacement; only typed breaks
        // count.
        QCOMPARE(d.txtReplaceWith->lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(!d.lblPattern->wordWrap());
        // As plain text, an expression that looks like markup is shown letter by letter and not
        // rendered.
        QCOMPARE(d.lblPattern->textFormat(), Qt::PlainText);
        QVERIFY(d.txtReplaceWith->toPlainText().isEmpty());
    }

    void anchorsFollowTheEdges() {
        TfTrawlixReplace& d = *FDialog;
        // A hidden widget gets its resize event only when it is shown, so the dialog has to be
        // visible for the new size to reach its controls.
        d.show();
        d.resize(505 + 200, 529 + 100);
        QCOMPARE(d.lblPattern->geometry(), QRect(8, 8, 491 + 200, 14));
        // The memo grows in width alone. The extra 100 pixels of height go to the preview list
        // below, from 134 to 234, and the buttons move down by as much.
        QCOMPARE(d.txtReplaceWith->geometry(), QRect(8, 32, 489 + 200, 297));
        QCOMPARE(d.lblPreview->geometry(), QRect(8, 336, 489 + 200, 14));
        QCOMPARE(d.tvPreview->geometry(), QRect(8, 354, 489 + 200, 134 + 100));
        QCOMPARE(d.btnOk->geometry(), QRect(312 + 200, 496 + 100, 89, 25));
        QCOMPARE(d.btnCancel->geometry(), QRect(408 + 200, 496 + 100, 89, 25));
        // Shrinking again has to bring the button back to its first place.
        d.resize(505, 529);
        QCOMPARE(d.btnCancel->geometry(), QRect(408, 496, 89, 25));
    }

    void showsCentredOnTheScreenWithTheMemoFocused() {
        TfTrawlixReplace& d = *FDialog;
        W->setGeometry(0, 0, 100, 100);  // centring follows the screen, not the owner
        d.show();
        // The frame's place is read only once the window is really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QRect area = d.screen()->availableGeometry();
        // One pixel of tolerance, because a width of 505 cannot be centred exactly on a screen of
        // even width.
        QVERIFY(qAbs(d.frameGeometry().center().x() - area.center().x()) <= 1);
        QVERIFY(qAbs(d.frameGeometry().center().y() - area.center().y()) <= 1);
        // The focus arrives with the activation of the window, which may come later, so this check
        // waits for it.
        QTRY_COMPARE(QApplication::focusWidget(), d.txtReplaceWith);
        // Tab order: memo, OK, Cancel, the changed lines. Tab inside the
        // memo types a tab, so the order is walked from the buttons.
        d.btnOk->setFocus();
        QTest::keyClick(d.btnOk, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), d.btnCancel);
        QTest::keyClick(d.btnCancel, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), d.tvPreview);
        QTest::keyClick(d.tvPreview, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), d.txtReplaceWith);
        d.btnOk->setFocus();
        // Walks one step backwards too, from OK to the memo.
        QTest::keyClick(d.btnOk, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), d.txtReplaceWith);
        d.hide();
    }

    void memoTakesTabAndEnterAndEscapeCancels() {
        TfTrawlixReplace& d = *FDialog;
        bool ran = false;
        // Starts at -1, which is neither Accepted nor Rejected, so a result that was not set would
        // be noticed.
        int result = -1;
        auto watch = OnModal<TfTrawlixReplace>(
            [&](TfTrawlixReplace* dlg) {
                QTest::keyClicks(dlg->txtReplaceWith, QStringLiteral("a"));
                QTest::keyClick(dlg->txtReplaceWith, Qt::Key_Tab);
                QTest::keyClick(dlg->txtReplaceWith, Qt::Key_Return);
                QTest::keyClicks(dlg->txtReplaceWith, QStringLiteral("b"));
                QVERIFY(dlg->isVisible());  // Enter did not press OK
                QCOMPARE(QApplication::focusWidget(), dlg->txtReplaceWith);
                QTest::keyClick(dlg->txtReplaceWith, Qt::Key_Escape);
            },
            &ran);
        // Blocks until Escape in the callback closes the dialog; the watch set above does its
        // typing meanwhile.
        result = d.exec();
        // The checks in the callback do not count if it is not called, so this makes sure it ran.
        QVERIFY(ran);
        QCOMPARE(result, int(QDialog::Rejected));
        // Tab and Enter became characters of the text, and the text is still there after the
        // dialog was cancelled.
        QCOMPARE(d.ReplaceWith(), QStringLiteral("a\t\nb"));
    }

    void accessibleUnderTheirCaptions() {
        TfTrawlixReplace& d = *FDialog;
        d.show();
        QCOMPARE(AccessibleName(&d), QStringLiteral("Replace"));
        QCOMPARE(AccessibleName(d.btnOk), QStringLiteral("OK"));
        QCOMPARE(AccessibleName(d.btnCancel), QStringLiteral("Cancel"));
        QCOMPARE(AccessibleName(d.txtReplaceWith), QStringLiteral("Replace with"));
        // The accessible name has to follow the label when the expression changes.
        d.lblPattern->setText(QStringLiteral("cat|dog"));
        QCOMPARE(AccessibleName(d.lblPattern), QStringLiteral("cat|dog"));
        d.hide();
    }

    void refusedWhileTheJobRuns() {
        for (int i = 0; i < 50; ++i) FDir->Write("d" + std::to_string(i) + "/a.txt", "cat\n");
        W->cbFolder->setEditText(Q(FDir->Path()));
        W->cbPattern->setEditText(QStringLiteral("cat"));
        QTest::mouseClick(W->btnStart, Qt::LeftButton);  // its notifications wait for the event loop
        // The event loop has not run since the click, so for the window the search is still going,
        // even if its work should be done already. The callback would press OK if the dialog
        // opened after all.
        TRun run = Run([](TfTrawlixReplace* d) { d->btnOk->click(); });
        QCOMPARE(run.Errors, QStringList{"Matching job is still running. Wait for it to complete first."});
        QVERIFY(!run.DialogShown);
        QVERIFY(run.Summaries.isEmpty());
        // Lets the search end before the window and the folder are removed, and before the file is
        // read.
        QVERIFY(WaitForSearches(W));
        QCOMPARE(ReadBytes(*FDir / "d0/a.txt"), std::string("cat\n"));
    }

    void nothingSelectedDoesNothing() {
        FDir->Write("a.txt", "cat\n");
        // No search was made, so the tree has no node for the command. If a dialog did open, the
        // callback would accept it and the checks below would fail.
        TRun run = Run([](TfTrawlixReplace* d) { d->btnOk->click(); });
        QVERIFY(!run.DialogShown);
        QVERIFY(run.Summaries.isEmpty() && run.Errors.isEmpty());
    }

    // The menu opened over empty space, then "Replace...": nothing at all.
    void menuOverEmptySpaceThenReplace() {
        FDir->Write("a.txt", "cat\n");
        // Search leaves the root selected. A command that went by the selection and not by the
        // place of the click would therefore find a target and be caught.
        Search(QStringLiteral("cat"));
        World->Boxes.clear();
        bool dialog = false, menu = false;
        // Run triggers the action directly, so it is not used here: the command has to come
        // through the menu for the click position to matter.
        auto dialogWatch = OnModal<TfTrawlixReplace>([](TfTrawlixReplace* d) { d->btnOk->click(); }, &dialog);
        // Makes the wanted entry the active one and presses Return, as someone working the menu by
        // keyboard would.
        auto menuWatch = OnPopup([](QMenu* m) {
            for (QAction* a : m->actions())
                if (a->text() == QStringLiteral("Replace...")) m->setActiveAction(a);
            QTest::keyClick(m, Qt::Key_Return);
        }, &menu);
        // Three pixels above the lower edge of the view, far below the few rows of this search.
        const QPoint empty(5, W->tvMatches->viewport()->height() - 3);
        QContextMenuEvent event(QContextMenuEvent::Mouse, empty, W->tvMatches->viewport()->mapToGlobal(empty));
        // sendEvent delivers at once, and the flags are read right after it, so the menu has to
        // open and be answered within this call.
        QApplication::sendEvent(W->tvMatches->viewport(), &event);
        QVERIFY(menu);
        QVERIFY(!dialog);
        QVERIFY(World->Boxes.empty());
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("cat\n"));
    }

    void cancelCloseAndEscapeWriteNothing_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("close") << 1;
        QTest::newRow("Escape") << 2;
    }

    void cancelCloseAndEscapeWriteNothing() {
        QFETCH(int, how);
        FDir->Write("a.txt", "cat cat\n");
        FDir->Write("sub/b.txt", "a cat\n");
        Search(QStringLiteral("cat"));
        // The replacement is typed before each way out, so a dialog that took the text anyway
        // would change both files.
        TRun run = Run([how](TfTrawlixReplace* d) {
            QTest::keyClicks(d->txtReplaceWith, QStringLiteral("dog"));
            if (how == 0) d->btnCancel->click();
            // Closing by the window frame has to count as a cancel.
            if (how == 1) d->close();
            if (how == 2) QTest::keyClick(d->txtReplaceWith, Qt::Key_Escape);
        });
        QVERIFY(run.DialogShown);
        QVERIFY(run.Errors.isEmpty());
        QVERIFY(run.Summaries.isEmpty());
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("cat cat\n"));
        QCOMPARE(ReadBytes(*FDir / "sub/b.txt"), std::string("a cat\n"));
    }

    void okReplacesInEveryFileWithTheCount() {
        FDir->Write("a.txt", "cat cat\r\nno\r\n");
        // The literal is split because a hexadecimal escape takes in as many digits as it finds:
        // joined, the a after \xBF would become part of the number.
        FDir->Write("sub/b.txt", "\xEF\xBB\xBF" "a cat\n");
        FDir->Write("sub/deeper/c.txt", "cat");
        FDir->Write("other.txt", "dog\n");
        // Searched as a regular expression, so that the group can be used in the replacement.
        Search(QStringLiteral("c(a)t"), true);
        // From a file node: the command acts on its search.
        W->tvMatches->expandAll();
        // The first file below the first root, where Search had selected the root.
        W->tvMatches->setCurrentIndex(RowIndex(W, {0, 0}));
        QString label;
        TRun run = Run([&](TfTrawlixReplace* d) {
            label = d->lblPattern->text();
            // $1 stands for the text of the first group. Here that is "a", so every "cat" becomes
            // "<a>".
            TypeAndOk(d, QStringLiteral("<$1>"));
        });
        QCOMPARE(label, QStringLiteral("c(a)t"));
        QVERIFY(run.Errors.isEmpty());
        // The number counts files and not matches: there are four matches, two of them in a.txt.
        QCOMPARE(run.Summaries, QStringList{"Performed replace, 3 file(s) changed."});
        // The CR LF line ends come through unchanged, as does the byte order mark in the next
        // file.
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("<a> <a>\r\nno\r\n"));
        QCOMPARE(ReadBytes(*FDir / "sub/b.txt"), std::string("\xEF\xBB\xBF" "a <a>\n"));
        QCOMPARE(ReadBytes(*FDir / "sub/deeper/c.txt"), std::string("<a>"));
        QCOMPARE(ReadBytes(*FDir / "other.txt"), std::string("dog\n"));
    }

    // Plain text is escaped for the search; the label shows it so.
    void labelShowsTheExpressionAsSearched() {
        FDir->Write("a.txt", "c(a)t <b>x</b>\n");
        // The RegExp box is off for this search, so the brackets must be matched literally.
        Search(QStringLiteral("c(a)t"));
        QString label;
        Run([&](TfTrawlixReplace* d) {
            label = d->lblPattern->text();
            d->btnCancel->click();
        });
        QCOMPARE(label, QStringLiteral("c\\(a\\)t"));
        // Now as a regular expression, so nothing is escaped, and the tags have to appear in the
        // label as text.
        Search(QStringLiteral("<b>x</b>"), true);
        Run([&](TfTrawlixReplace* d) {
            label = d->lblPattern->text();
            d->btnCancel->click();
        });
        QCOMPARE(label, QStringLiteral("<b>x</b>"));
    }

    void noFilesFoundGivesZero() {
        FDir->Write("a.txt", "dog\n");
        Search(QStringLiteral("cat"));
        // A search without a hit still goes through the dialog to a summary, with no error.
        TRun run = Run([](TfTrawlixReplace* d) { d->btnOk->click(); });
        QCOMPARE(run.Summaries, QStringList{"Performed replace, 0 file(s) changed."});
    }

    void emptyMemoDeletesEveryMatch() {
        FDir->Write("a.txt", "xcatycatz\n");
        FDir->Write("b.txt", "cat");
        Search(QStringLiteral("cat"));
        TRun run = Run([](TfTrawlixReplace* d) {
            d->txtReplaceWith->clear();
            d->btnOk->click();
        });
        QCOMPARE(run.Summaries, QStringList{"Performed replace, 2 file(s) changed."});
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("xyz\n"));
        // A file that was nothing but the match ends up empty; it is not removed.
        QCOMPARE(ReadBytes(*FDir / "b.txt"), std::string(""));
    }

    // Lines typed in the memo reach the files joined by the platform's line
    // break; every other character, a no-break space too, as typed.
    void multiLineReplacementAsTyped() {
        FDir->Write("a.txt", "[cat]\n");
        Search(QStringLiteral("cat"));
        TRun run = Run([](TfTrawlixReplace* d) {
            d->txtReplaceWith->clear();
            QTest::keyClicks(d->txtReplaceWith, QStringLiteral("one"));
            // Enter makes a new line in the memo, so the text grows to "one", a break, a tab, the
            // no-break space and "two".
            QTest::keyClick(d->txtReplaceWith, Qt::Key_Return);
            QTest::keyClick(d->txtReplaceWith, Qt::Key_Tab);
            // The no-break space needs care because Qt's toPlainText turns it into an ordinary
            // space, so the text cannot simply be taken from there.
            QTest::keyClicks(d->txtReplaceWith, QString(QChar(0x00A0)) + QStringLiteral("two"));
            QTest::keyClick(d->txtReplaceWith, Qt::Key_Return);
            d->btnOk->click();
        });
        QCOMPARE(run.Summaries, QStringList{"Performed replace, 1 file(s) changed."});
        // C2 A0 is the no-break space in UTF-8. The break typed last is kept as well, which puts
        // the closing bracket on a line of its own.
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("[one\n\t\xC2\xA0two\n]\n"));
    }

    void memoKeepsItsTextToTheNextUse() {
        FDir->Write("a.txt", "cat\n");
        Search(QStringLiteral("cat"));
        // The first use is cancelled, so the file still holds its match for the second one.
        Run([](TfTrawlixReplace* d) {
            QTest::keyClicks(d->txtReplaceWith, QStringLiteral("lynx"));
            d->btnCancel->click();
        });
        QString seen;
        // Nothing is typed this time; what goes into the file is the text left from before.
        TRun run = Run([&](TfTrawlixReplace* d) {
            seen = d->txtReplaceWith->toPlainText();
            d->btnOk->click();
        });
        QCOMPARE(seen, QStringLiteral("lynx"));
        QCOMPARE(run.Summaries, QStringList{"Performed replace, 1 file(s) changed."});
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("lynx\n"));
    }

    void untouchedFilesListedBelowTheCount() {
        FDir->Write("a.txt", "cat\n");
        FDir->Write("gone.txt", "cat\n");
        FDir->Write("locked.txt", "cat\n");
        Search(QStringLiteral("cat"));
        // Removed after the search, so the tree still lists it and the replace meets a missing
        // file.
        QVERIFY(std::remove((*FDir / "gone.txt").c_str()) == 0);
        QVERIFY(chmod((*FDir / "locked.txt").c_str(), 0444) == 0);  // read-only, also for root
        TRun run = Run([](TfTrawlixReplace* d) { TypeAndOk(d, QStringLiteral("dog")); });
        QCOMPARE(run.Summaries.size(), 1);
        const QStringList lines = run.Summaries[0].split(u'\n');
        // One line with the count, a blank one, and one for each of the two files left out.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("Performed replace, 1 file(s) changed."));
        QCOMPARE(lines[1], QString());
        QCOMPARE(lines[2], Q(*FDir / "gone.txt") + QStringLiteral(": no longer exists"));
        // Only the path and the colon are fixed here; the reason after them is not compared.
        QVERIFY2(lines[3].startsWith(Q(*FDir / "locked.txt") + QStringLiteral(": ")), qPrintable(lines[3]));
        QCOMPARE(ReadBytes(*FDir / "locked.txt"), std::string("cat\n"));
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("dog\n"));
    }

    // A write that fails ends the command with the error and no summary; the
    // files written before it stay written, and the error says how many.
    // The file-size limit makes the second, larger file's write fail.
    void failingWriteShowsTheErrorOnly() {
        FDir->Write("a/x.txt", "cat\n");
        std::string many;
        // 1500 times four bytes makes 6000, above the limit of 4096 set below, while the first
        // file has four bytes and fits.
        for (int i = 0; i < 1500; ++i) many += "cat ";
        FDir->Write("b/y.txt", many);
        Search(QStringLiteral("cat"));
        const std::string failing = *FDir / "b/y.txt";
        struct rlimit old {};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        struct rlimit lim = old;
        // Only the soft limit is lowered. The hard one stays, so the process may raise the soft
        // limit again afterwards.
        lim.rlim_cur = 4096;
        // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored the write returns an error instead. It has to be ignored before the limit takes
        // effect.
        void (*oldXfsz)(int) = signal(SIGXFSZ, SIG_IGN);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &lim) == 0);
        TRun run = Run([](TfTrawlixReplace* d) { TypeAndOk(d, QStringLiteral("dog")); });
        // Put back before the first check: a failing check returns at once and would leave the
        // limit on for the tests that follow. The limit goes first, while the signal is still
        // ignored.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldXfsz);
        QCOMPARE(run.Errors.size(), 1);
        QVERIFY2(run.Errors[0].contains(Q(failing)), qPrintable(run.Errors[0]));
        QVERIFY2(run.Errors[0].contains(QStringLiteral("1 file(s) had already been changed")), qPrintable(run.Errors[0]));
        QVERIFY(run.Summaries.isEmpty());
        QCOMPARE(ReadBytes(*FDir / "a/x.txt"), std::string("dog\n"));
        // The file whose write failed keeps all its old bytes; no half-written version takes its
        // place.
        QCOMPARE(ReadBytes(failing), many);
    }

    // An expression that cannot be carried out on a file ends the command
    // with an error naming that file; the files before it stay written.
    void expressionErrorNamesTheFile() {
        FDir->Write("a/x.txt", "ab\n");
        std::string hostile = "ab\n";
        // Each run of 45 a's can be divided among the nested repeats in a vast number of ways, and
        // as "!" follows where b is wanted, a backtracking matcher tries them one after another
        // until it reaches its limit.
        for (int i = 0; i < 200; ++i) hostile += std::string(45, 'a') + "!";
        // A last b far behind the runs, so a matcher that first looks ahead for the letter it
        // needs cannot dismiss them early.
        hostile += "b\n";
        FDir->Write("b/y.txt", hostile);
        // Counting files, the search stops at each file's first match, so
        // only the replace goes through all of y.txt.
        Search(QStringLiteral("(a+)+b"), true, true);
        // In the first file "ab" becomes "x"; the second one then ends the command.
        TRun run = Run([](TfTrawlixReplace* d) { TypeAndOk(d, QStringLiteral("x")); });
        QCOMPARE(run.Errors.size(), 1);
        QCOMPARE(run.Errors[0], QStringLiteral("match limit exceeded in file \"") + Q(*FDir / "b/y.txt") +
                                    QStringLiteral("\". 1 file(s) had already been changed."));
        QVERIFY(run.Summaries.isEmpty());
        QCOMPARE(ReadBytes(*FDir / "a/x.txt"), std::string("x\n"));
        // The first line of this file does match, yet it is unchanged too: a file is replaced as a
        // whole or left alone.
        QVERIFY(ReadBytes(*FDir / "b/y.txt") == hostile);
    }

    // The dialog previews what the replacement changes, in the background,
    // and again when the memo changes; OK is there at once.
    void previewCountsAndChangedLines() {
        FDir->Write("a.txt", "a cat\nno\ncat cat\n");
        FDir->Write("sub/b.txt", "one cat\n");
        FDir->Write("other.txt", "dog\n");
        Search(QStringLiteral("cat"));
        QString first, second;
        QStringList rows;
        bool okAtOnce = false;
        TRun run = Run([&](TfTrawlixReplace* d) {
            // Read before anything else, so OK has to be enabled while the preview may still be
            // counting.
            okAtOnce = d->btnOk->isEnabled();
            d->txtReplaceWith->setPlainText(QStringLiteral("dog"));
            // The label contains "so far" while the count goes on, so the right beginning alone is
            // not enough. WaitUntil lets events through, and the results from the background can
            // arrive.
            auto settled = [d](const QString& start) {
                return WaitUntil([d, start] {
                    return d->lblPreview->text().startsWith(start) && !d->lblPreview->text().contains(QStringLiteral("so far"));
                });
            };
            // A wait that runs out leaves first empty, and the comparison fails once the dialog is
            // closed. A check that returned from here would skip the Cancel below and leave the
            // dialog open.
            if (settled(QStringLiteral("4 match(es) in 2 file(s) will change"))) first = d->lblPreview->text();
            // The rows are copied while this preview stands; the next change of the memo replaces
            // them.
            for (int i = 0; i < d->tvPreview->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* item = d->tvPreview->topLevelItem(i);
                rows << item->text(0) + QStringLiteral(" | ") + item->text(1) + QStringLiteral(" | ") + item->text(2);
            }
            // The match itself as replacement changes nothing.
            d->txtReplaceWith->setPlainText(QStringLiteral("$&"));
            if (settled(QStringLiteral("0 match(es)"))) second = d->lblPreview->text();
            if (d->tvPreview->topLevelItemCount() != 0) second += QStringLiteral(" with rows");
            d->btnCancel->click();
        });
        QVERIFY(run.DialogShown);
        QVERIFY(okAtOnce);
        QCOMPARE(first, QStringLiteral("4 match(es) in 2 file(s) will change"));
        // One row for each changed line, not for each match: the third line of a.txt has two
        // matches and one row. The file in the subfolder comes before the one beside it.
        QCOMPARE(rows, (QStringList{"b.txt:1 | one cat | one dog", "a.txt:1 | a cat | a dog",
                                    "a.txt:3 | cat cat | dog dog"}));
        QCOMPARE(second, QStringLiteral("0 match(es) in 0 file(s) will change"));
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("a cat\nno\ncat cat\n"));
    }

    // The summary offers Undo: it restores the files, and a second undo has
    // nothing left; the menu's Undo Replace does the same.
    void undoFromTheSummaryAndFromTheMenu() {
        FDir->Write("a.txt", "cat\n");
        FDir->Write("sub/b.txt", "a cat\n");
        Search(QStringLiteral("cat"));
        World->AnswerUndo = true;
        TRun run = Run([](TfTrawlixReplace* d) { TypeAndOk(d, QStringLiteral("dog")); });
        QVERIFY2(run.Errors.isEmpty(), qPrintable(run.Errors.join(u'\n')));
        // The first box is the summary with its offer, the second reports the undo that followed
        // from it.
        QCOMPARE(World->Boxes.size(), size_t(2));
        QCOMPARE(World->Boxes[0].Kind, QStringLiteral("information with undo"));
        QCOMPARE(World->Boxes[0].Text, QStringLiteral("Performed replace, 2 file(s) changed."));
        QCOMPARE(World->Boxes[1].Kind, QStringLiteral("information"));
        QCOMPARE(World->Boxes[1].Text, QStringLiteral("Undid replace, 2 file(s) restored."));
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("cat\n"));
        QCOMPARE(ReadBytes(*FDir / "sub/b.txt"), std::string("a cat\n"));

        // OK keeps the replace; the menu undoes it later, and lists a file
        // changed meanwhile.
        World->AnswerUndo = false;
        // Searches again, so the second replace works on results taken from the restored files.
        W->aRefresh->trigger();
        QVERIFY(WaitForSearches(W));
        run = Run([](TfTrawlixReplace* d) { TypeAndOk(d, QStringLiteral("dog")); });
        QCOMPARE(run.Summaries, QStringList{"Performed replace, 2 file(s) changed."});
        // Written between the replace and the undo. Restoring the old text would now destroy this
        // edit, so the undo has to pass the file over and name it.
        FDir->Write("a.txt", "edited\n");
        World->Boxes.clear();
        W->aUndoReplace->trigger();
        QCOMPARE(World->Boxes.size(), size_t(1));
        const QStringList lines = World->Boxes[0].Text.split(u'\n');
        // The first four lines are compared in full; the journal's place comes last and is checked
        // by its beginning alone.
        QCOMPARE(lines.mid(0, 4), (QStringList{"Undid replace, 1 file(s) restored.", "", "Left untouched, 1 file(s):",
                                               Q(*FDir / "a.txt") + QStringLiteral(": changed since the replace")}));
        QVERIFY2(lines.last().startsWith(QStringLiteral("The journal is kept in ") + Q(World->State / "Trawlix/undo/")),
                 qPrintable(lines.last()));
        QCOMPARE(ReadBytes(*FDir / "sub/b.txt"), std::string("a cat\n"));
        // The later edit has survived the undo.
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("edited\n"));
    }

    void undoWithNothingToUndoSaysSo() {
        World->Boxes.clear();
        // No replace has run in this window, so the command answers with an error box and does not
        // stay silent.
        W->aUndoReplace->trigger();
        QCOMPARE(World->Boxes.size(), size_t(1));
        QCOMPARE(World->Boxes[0].Kind, QStringLiteral("error"));
        QCOMPARE(World->Boxes[0].Text, QStringLiteral("There is no replace to undo."));
    }

    // A journal that cannot be begun: the error, no summary, no file written.
    void unwritableJournalStopsTheReplace() {
        FDir->Write("a.txt", "cat\n");
        Search(QStringLiteral("cat"));
        // Puts a plain file where the folder for the journal has to go, so that folder cannot be
        // made.
        World->State.Write("Trawlix", "no folder");
        TRun run = Run([](TfTrawlixReplace* d) { TypeAndOk(d, QStringLiteral("dog")); });
        QVERIFY(run.Summaries.isEmpty());
        QCOMPARE(run.Errors, QStringList{QStringLiteral("Cannot keep the undo journal in \"") +
                                         Q(World->State / "Trawlix/undo") +
                                         QStringLiteral("\": \"Trawlix\" is a link or no folder. Nothing was replaced.")});
        // The journal comes before the first write, so its failure leaves the file as it was.
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("cat\n"));
    }

    // Files f00..fNN, each "cat\n", in two folders; searched, the root's
    // replace set to threads.
    TTrawlixerNode* ManyFiles(int n, int32_t threads) {
        // Adding 100 gives every number three digits for the sizes used here. With n = 4 the files
        // are even/f100, odd/f101, even/f102 and odd/f103.
        for (int i = 0; i < n; ++i)
            FDir->Write((i % 2 ? "odd/f" : "even/f") + std::to_string(100 + i), "cat\n");
        Search(QStringLiteral("cat"));
        // Takes the first root of the tree, so this has to be the first search of the test. The
        // result is null if there is none, and callers check it.
        auto* root = dynamic_cast<TTrawlixerNode*>(W->Nodes().GetFirstNode());
        // Set on the finished search itself, before the replace is started on it.
        if (root) root->Settings.ReplaceThreads = threads;
        return root;
    }
    // How many of the n files hold the replacement; every file holds exactly
    // the old or the new text, nothing in between.
    int Written(int n) {
        int written = 0;
        for (int i = 0; i < n; ++i) {
            // Builds the names by the same rule as ManyFiles, and the two have to be kept in step.
            const std::string bytes = ReadBytes(*FDir / ((i % 2 ? "odd/f" : "even/f") + std::to_string(100 + i)));
            // Any other content gives -1, which matches no expected count, so a half-written file
            // fails the test.
            if (bytes == "dog\n") ++written;
            else if (bytes != "cat\n") return -1;
        }
        return written;
    }

    // Cancel in the progress box, pressed once so many files are done (or
    // never), stops the replace after the files in hand: the summary says so
    // and counts what was written, the undo offer covers exactly that, and
    // every file is whole, replaced or untouched. One thread asks between
    // files, several before the first file and then while they write.
    void cancelInTheProgressBox_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("cancelAt");  // -1: never
        QTest::addColumn<int>("written");
        // A single thread asks before it takes the next file, so a click at 5 leaves exactly 5
        // written.
        QTest::newRow("one thread, after 5 files") << 1 << 5 << 5;
        QTest::newRow("one thread, after the first") << 1 << 1 << 1;
        // With 0 files done, the click comes before any of the threads has begun to write.
        QTest::newRow("several threads, before any file") << 4 << 0 << 0;
        // The number of finished files is never -1, so Cancel is not pressed and all 40 are
        // written.
        QTest::newRow("one thread, not cancelled") << 1 << -1 << 40;
        QTest::newRow("several threads, not cancelled") << 4 << -1 << 40;
    }
    void cancelInTheProgressBox() {
        QFETCH(int, threads);
        QFETCH(int, cancelAt);
        QFETCH(int, written);
        constexpr int kFiles = 40;
        QVERIFY(ManyFiles(kFiles, threads));
        // Shows the box at once; a run this short might otherwise be over before it appears.
        ReplaceProgressSeam().ShowAfterMs = 0;
        bool boxSeen = false, clicked = false;
        QString label;
        // Called while the replace runs. It refers to local variables of this test, which is why
        // cleanup removes it.
        ReplaceProgressSeam().OnProgress = [&](QProgressDialog* box, int64_t settled, int64_t total) {
            // Once true it stays true, so a later call with the box already hidden does not undo
            // the finding.
            boxSeen = boxSeen || (box->isVisible() && box->windowModality() == Qt::WindowModal && box->parent() == W);
            label = box->labelText();
            QCOMPARE(total, int64_t(kFiles));
            // The same number of finished files may be reported more than once; clicked keeps it
            // to one press.
            if (!clicked && settled == cancelAt) {
                clicked = true;
                auto* cancel = box->findChild<QPushButton*>(QStringLiteral("btnCancel"));
                QVERIFY(cancel && cancel->isVisible());
                cancel->click();
            }
        };
        TRun run = Run([](TfTrawlixReplace* d) { TypeAndOk(d, QStringLiteral("dog")); });
        QVERIFY2(run.Errors.isEmpty(), qPrintable(run.Errors.join(u'\n')));
        // Cancel has to have been pressed exactly in the rows that ask for it. Otherwise a missed
        // press would look like a full run.
        QVERIFY(clicked == (cancelAt >= 0));
        QVERIFY(boxSeen);
        QCOMPARE(label, QStringLiteral("Replacing in 40 file(s)..."));
        QCOMPARE(Written(kFiles), written);
        const QString summary = cancelAt >= 0 ? QStringLiteral("Replace stopped, %1 file(s) changed.").arg(written)
                                              : QStringLiteral("Performed replace, %1 file(s) changed.").arg(written);
        QCOMPARE(World->Boxes.size(), size_t(1));
        QCOMPARE(World->Boxes[0].Text, summary);
        // With nothing written there is nothing to take back, so the summary comes without an undo
        // offer.
        QCOMPARE(World->Boxes[0].Kind,
                 written == 0 ? QStringLiteral("information") : QStringLiteral("information with undo"));
        if (written == 0) return;
        // The journal holds what the stopped run wrote, and undo restores it.
        World->Boxes.clear();
        W->aUndoReplace->trigger();
        QCOMPARE(World->Boxes.size(), size_t(1));
        QCOMPARE(World->Boxes[0].Text, QStringLiteral("Undid replace, %1 file(s) restored.").arg(written));
        QCOMPARE(Written(kFiles), 0);
    }

    // While the box is up the event loop runs, but the window's commands on
    // searches do nothing and a close request waits: the search being
    // replaced keeps its nodes and its files are all written, and the window
    // closes once the replace has ended.
    void commandsAndCloseWaitForTheReplace() {
        constexpr int kFiles = 20;
        // With one thread the files are written one after another, so at the third of 20 the
        // replace is still under way.
        TTrawlixerNode* root = ManyFiles(kFiles, 1);
        QVERIFY(root);
        int asked = 0;
        // The window's own handler is kept and called from the new one, so counting the calls
        // changes nothing in the command.
        auto before = W->BeforeAskReplacement;
        W->BeforeAskReplacement = [&](TTrawlixerNode& r) {
            ++asked;
            before(r);
        };
        ReplaceProgressSeam().ShowAfterMs = 0;
        // Starts as true, so the check fails both when close is not reached and when the window
        // accepts it.
        bool tried = false, closed = true;
        ReplaceProgressSeam().OnProgress = [&](QProgressDialog*, int64_t settled, int64_t) {
            // Acts once, after the third file; the attempts below may lead back into this
            // callback.
            if (tried || settled != 3) return;
            tried = true;
            // Selects the search being replaced, so the commands have a target and would do harm
            // if they were let through.
            W->tvMatches->setCurrentIndex(RowIndex(W, {0}));
            for (QAction* a : {W->aRefresh, W->aDelete, W->aDeleteAll, W->aReplace, W->aTerminateAll}) {
                // A disabled action ignores trigger, and some of these are off while the tree
                // lacks the focus. Enabling them makes sure that it is the command itself that
                // declines.
                a->setEnabled(true);
                a->trigger();
            }
            W->btnStart->click();
            closed = W->close();
        };
        TRun run = Run([](TfTrawlixReplace* d) { TypeAndOk(d, QStringLiteral("dog")); });
        QVERIFY(tried);
        QVERIFY(!closed);
        QVERIFY2(run.Errors.isEmpty(), qPrintable(run.Errors.join(u'\n')));
        QCOMPARE(run.Summaries, QStringList{QStringLiteral("Performed replace, 20 file(s) changed.")});
        QCOMPARE(Written(kFiles), kFiles);
        // Still one, so the Replace triggered meanwhile did not start a second run.
        QCOMPARE(asked, 1);
        // The same node object is still first and has no sibling: it was neither removed nor
        // searched again, and Start added no search.
        QCOMPARE(W->Nodes().GetFirstNode(), static_cast<TTreeNode*>(root));
        QVERIFY(!root->GetNextSibling());
        QVERIFY(!root->IsFinding());
        QVERIFY(W->isVisible());
        // The close request was put off and not lost: the window is still visible when the command
        // returns and goes once the event loop runs.
        QVERIFY(WaitUntil([&] { return !W->isVisible(); }));
    }

    // Another search that runs meanwhile goes on while the box is up: its
    // notifications are handled and it ends with its match, and the replace
    // of the first search writes all its files.
    void anotherSearchGoesOnDuringTheReplace() {
        constexpr int kFiles = 10;
        TTrawlixerNode* root = ManyFiles(kFiles, 1);
        QVERIFY(root);
        TempDir other;
        other.Write("stuck.txt", "cat\n");
        // Stops the second search at this file until Release is called, so the search is certain
        // to be unfinished when the replace begins.
        TStuckFile seam(other / "stuck.txt");
        TSeamScope scope(&seam);
        // However the test ends, the other search's helper leaves the seam
        // before the seam goes.
        struct TRelease {
            TStuckFile& Seam;
            TfTrawlixMain* W;
            // Locals are destroyed in reverse order, so this runs before the scope, the seam and
            // the folder go. It also runs when a check returns early. After a normal run the seam
            // has been released already, and the call is made a second time.
            ~TRelease() {
                Seam.Release();
                WaitForSearches(W);
            }
        } release{seam, W};
        W->cbFolder->setEditText(Q(other.Path()));
        // The expression box still holds "cat" from the first search; only the folder was changed.
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        // Waits until the search has really reached the stuck file; before that, releasing it
        // would prove nothing.
        QVERIFY(WaitUntil([&] { return seam.Entered(); }));
        auto* second = dynamic_cast<TTrawlixerNode*>(root->GetNextSibling());
        QVERIFY(second && second->IsFinding());
        // Back to the first search, since the replace acts on the selected one.
        W->tvMatches->setCurrentIndex(RowIndex(W, {0}));
        ReplaceProgressSeam().ShowAfterMs = 0;
        bool ended = false;
        ReplaceProgressSeam().OnProgress = [&](QProgressDialog*, int64_t settled, int64_t) {
            if (settled != 3) return;
            // Released from within the progress callback and waited for there, so the second
            // search has to end while the replace is still open.
            seam.Release();
            ended = WaitForSearches(W);
        };
        TRun run = Run([](TfTrawlixReplace* d) { TypeAndOk(d, QStringLiteral("dog")); });
        QVERIFY(ended);
        QVERIFY2(run.Errors.isEmpty(), qPrintable(run.Errors.join(u'\n')));
        QCOMPARE(run.Summaries, QStringList{QStringLiteral("Performed replace, 10 file(s) changed.")});
        QCOMPARE(Written(kFiles), kFiles);
        // This file lies outside the first search, so it keeps its text although it has the same
        // content.
        QCOMPARE(ReadBytes(other / "stuck.txt"), std::string("cat\n"));
        QVERIFY(!second->IsFinding());
        QVERIFY(second->GetFirstChild());
        QVERIFY(second->GetFirstChild()->Text().starts_with(u"stuck.txt"));
    }

    void summaryText() {
        QCOMPARE(ReplaceSummary(2, {}), QStringLiteral("Performed replace, 2 file(s) changed."));
        // Files left out follow after a blank line, one per line as path, colon and reason. With
        // none, as in the check above, the text ends after its first sentence.
        QCOMPARE(ReplaceSummary(0, {{u"/a", u"cannot be read"}, {u"/b", u"odd"}}),
                 QStringLiteral("Performed replace, 0 file(s) changed.\n\n/a: cannot be read\n/b: odd"));
        // The third argument marks a run that was stopped and changes the opening words; the rest
        // is built the same way.
        QCOMPARE(ReplaceSummary(3, {{u"/a", u"odd"}}, true),
                 QStringLiteral("Replace stopped, 3 file(s) changed.\n\n/a: odd"));
    }
};

// Supplies main with a QApplication for the dialogs. The moc output is included after it because
// the test class is declared in this source file.
QTEST_MAIN(TrawlixReplaceTest)
#include "TrawlixReplaceTest.moc"

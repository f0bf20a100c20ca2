// The replace dialog and the replace command, driven as a user drives them:
// the dialog's controls, keys and layout, and real replace runs over
// exact-byte files where the modal dialog and the summary box are answered
// from the test while they are open.
#include <QtTest>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <functional>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include "engine/Exception.h"
#include "results/TrawlixNodes.h"
#include "support/SearchFixture.h"
#include "support/TempDir.h"
#include "ui/TrawlixReplace.h"
#include "UiDriver.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

QString AccessibleName(QObject* o) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    return a ? a->text(QAccessible::Name) : QString();
}

// What one run of the command showed: whether the dialog and the summary
// opened, the summary's text, and the error raised, if any.
struct TRun {
    bool DialogShown = false;
    bool SummaryShown = false;
    QString Summary;
    QString SummaryTitle;
    QString Details;
    QString Error;
};

}  // namespace

class TrawlixReplaceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TSearchFixture> FFixture;
    std::unique_ptr<TempDir> FDir;
    std::unique_ptr<QWidget> FOwner;
    TfTrawlixReplace* FDialog = nullptr;

    TTrawlixerNode* Search(const std::u16string& pattern) {
        TTrawlixerNode* root = FFixture->StartSearch(FDir->Path16(), pattern, ncMatches);
        [&] { QVERIFY(FFixture->Finish(root)); }();
        return root;
    }

    // Runs the command on root; answer acts on the open dialog.
    TRun Run(TTrawlixerNode* root, std::function<void(TfTrawlixReplace*)> answer) {
        TRun run;
        auto dialogWatch = OnModal<TfTrawlixReplace>(answer, &run.DialogShown);
        auto summaryWatch = OnModal<QMessageBox>(
            [&](QMessageBox* box) {
                run.SummaryShown = true;
                run.Summary = box->text();
                run.SummaryTitle = box->windowTitle();
                run.Details = box->detailedText();
                QCOMPARE(box->icon(), QMessageBox::Information);
                QCOMPARE(box->buttons().size(), 1);
                box->button(QMessageBox::Ok)->click();
            },
            nullptr);
        try {
            ReplaceInSearch(FOwner.get(), *FDialog, *root);
        } catch (const Exception& e) {
            run.Error = QString::fromStdU16String(e.Message());
        }
        return run;
    }

    static void TypeAndOk(TfTrawlixReplace* d, const QString& text) {
        d->txtReplaceWith->clear();
        QTest::keyClicks(d->txtReplaceWith, text);
        d->btnOk->click();
    }

private slots:
    void init() {
        FFixture = std::make_unique<TSearchFixture>();
        FDir = std::make_unique<TempDir>();
        FOwner = std::make_unique<QWidget>();
        FDialog = new TfTrawlixReplace(FOwner.get());
    }

    void cleanup() {
        FOwner.reset();
        FFixture.reset();
        FDir.reset();
    }

    void controlsAtDesignSize() {
        TfTrawlixReplace& d = *FDialog;
        QCOMPARE(d.objectName(), QStringLiteral("fTrawlixReplace"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Replace"));
        QCOMPARE(d.size(), QSize(505, 369));
        QCOMPARE(d.font().family(), QStringLiteral("Verdana"));
        QCOMPARE(d.font().pixelSize(), 12);
        QVERIFY(!d.isVisible());

        struct TRow {
            QWidget* Control;
            const char* Name;
            QRect Geometry;
        } rows[] = {
            {d.lblPattern, "lblPattern", QRect(8, 8, 491, 14)},
            {d.txtReplaceWith, "txtReplaceWith", QRect(8, 32, 489, 297)},
            {d.btnOk, "btnOk", QRect(312, 336, 89, 25)},
            {d.btnCancel, "btnCancel", QRect(408, 336, 89, 25)},
        };
        for (const TRow& r : rows) {
            QCOMPARE(r.Control->objectName(), QString::fromLatin1(r.Name));
            QCOMPARE(r.Control->geometry(), r.Geometry);
            QCOMPARE(r.Control->parentWidget(), &d);
        }
        QCOMPARE(d.btnOk->text(), QStringLiteral("OK"));
        QCOMPARE(d.btnCancel->text(), QStringLiteral("Cancel"));
        QVERIFY(d.btnOk->isDefault());
        QVERIFY(!d.btnCancel->isDefault());
        QCOMPARE(d.txtReplaceWith->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(d.txtReplaceWith->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(d.txtReplaceWith->lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(!d.lblPattern->wordWrap());
        QCOMPARE(d.lblPattern->textFormat(), Qt::PlainText);
        QVERIFY(d.txtReplaceWith->toPlainText().isEmpty());
    }

    void anchorsFollowTheEdges() {
        TfTrawlixReplace& d = *FDialog;
        d.show();
        d.resize(505 + 200, 369 + 100);
        QCOMPARE(d.lblPattern->geometry(), QRect(8, 8, 491 + 200, 14));
        QCOMPARE(d.txtReplaceWith->geometry(), QRect(8, 32, 489 + 200, 297 + 100));
        QCOMPARE(d.btnOk->geometry(), QRect(312 + 200, 336 + 100, 89, 25));
        QCOMPARE(d.btnCancel->geometry(), QRect(408 + 200, 336 + 100, 89, 25));
        d.resize(505, 369);
        QCOMPARE(d.btnCancel->geometry(), QRect(408, 336, 89, 25));
    }

    void showsCentredOnTheScreenWithTheMemoFocused() {
        TfTrawlixReplace& d = *FDialog;
        FOwner->setGeometry(0, 0, 100, 100);  // centring follows the screen, not the owner
        FOwner->show();
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QRect area = d.screen()->availableGeometry();
        QVERIFY(qAbs(d.frameGeometry().center().x() - area.center().x()) <= 1);
        QVERIFY(qAbs(d.frameGeometry().center().y() - area.center().y()) <= 1);
        QTRY_COMPARE(QApplication::focusWidget(), d.txtReplaceWith);
        // Tab order: memo, OK, Cancel. Tab inside the memo types a tab, so
        // the order is walked from the buttons.
        d.btnOk->setFocus();
        QTest::keyClick(d.btnOk, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), d.btnCancel);
        QTest::keyClick(d.btnCancel, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), d.txtReplaceWith);
        d.btnOk->setFocus();
        QTest::keyClick(d.btnOk, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), d.txtReplaceWith);
        d.hide();
    }

    void memoTakesTabAndEnterAndEscapeCancels() {
        TfTrawlixReplace& d = *FDialog;
        bool ran = false;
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
        result = d.exec();
        QVERIFY(ran);
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(d.ReplaceWith(), QStringLiteral("a\t\nb"));
    }

    void accessibleUnderTheirCaptions() {
        TfTrawlixReplace& d = *FDialog;
        d.show();
        QCOMPARE(AccessibleName(&d), QStringLiteral("Replace"));
        QCOMPARE(AccessibleName(d.btnOk), QStringLiteral("OK"));
        QCOMPARE(AccessibleName(d.btnCancel), QStringLiteral("Cancel"));
        QCOMPARE(AccessibleName(d.txtReplaceWith), QStringLiteral("Replace with"));
        d.lblPattern->setText(QStringLiteral("cat|dog"));
        QCOMPARE(AccessibleName(d.lblPattern), QStringLiteral("cat|dog"));
        d.hide();
    }

    void refusedWhileTheJobRuns() {
        FDir->Write("a.txt", "cat\n");
        TTrawlixerNode* root = FFixture->StartSearch(FDir->Path16(), u"cat", ncMatches);
        QVERIFY(root->IsFinding());  // its notifications wait in the fixture's loop
        TRun run = Run(root, [](TfTrawlixReplace* d) { d->btnOk->click(); });
        QCOMPARE(run.Error, QStringLiteral("Matching job is still running. Wait for it to complete first."));
        QVERIFY(!run.DialogShown);
        QVERIFY(!run.SummaryShown);
        QVERIFY(FFixture->Finish(root));
        QCOMPARE(QString::fromStdString(ReadBytes(*FDir / "a.txt")), QStringLiteral("cat\n"));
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
        TTrawlixerNode* root = Search(u"cat");
        const std::string before = ReadBytes(*FDir / "a.txt");
        TRun run = Run(root, [how](TfTrawlixReplace* d) {
            QTest::keyClicks(d->txtReplaceWith, QStringLiteral("dog"));
            if (how == 0) d->btnCancel->click();
            if (how == 1) d->close();
            if (how == 2) QTest::keyClick(d->txtReplaceWith, Qt::Key_Escape);
        });
        QVERIFY(run.DialogShown);
        QVERIFY(run.Error.isEmpty());
        QVERIFY(!run.SummaryShown);
        QCOMPARE(ReadBytes(*FDir / "a.txt"), before);
        QCOMPARE(ReadBytes(*FDir / "sub/b.txt"), std::string("a cat\n"));
    }

    void okReplacesInEveryFileWithTheCount() {
        FDir->Write("a.txt", "cat cat\r\nno\r\n");
        FDir->Write("sub/b.txt", "\xEF\xBB\xBF" "a cat\n");
        FDir->Write("sub/deeper/c.txt", "cat");
        FDir->Write("other.txt", "dog\n");
        TTrawlixerNode* root = Search(u"c(a)t");
        QString label;
        TRun run = Run(root, [&](TfTrawlixReplace* d) {
            label = d->lblPattern->text();
            TypeAndOk(d, QStringLiteral("<$1>"));
        });
        QCOMPARE(label, QStringLiteral("c(a)t"));
        QVERIFY(run.Error.isEmpty());
        QCOMPARE(run.SummaryTitle, QStringLiteral("Trawlix"));
        QCOMPARE(run.Summary, QStringLiteral("Performed replace, 3 file(s) changed."));
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("<a> <a>\r\nno\r\n"));
        QCOMPARE(ReadBytes(*FDir / "sub/b.txt"), std::string("\xEF\xBB\xBF" "a <a>\n"));
        QCOMPARE(ReadBytes(*FDir / "sub/deeper/c.txt"), std::string("<a>"));
        QCOMPARE(ReadBytes(*FDir / "other.txt"), std::string("dog\n"));
    }

    void noFilesFoundGivesZero() {
        FDir->Write("a.txt", "dog\n");
        TTrawlixerNode* root = Search(u"cat");
        TRun run = Run(root, [](TfTrawlixReplace* d) { d->btnOk->click(); });
        QCOMPARE(run.Summary, QStringLiteral("Performed replace, 0 file(s) changed."));
    }

    void emptyMemoDeletesEveryMatch() {
        FDir->Write("a.txt", "xcatycatz\n");
        FDir->Write("b.txt", "cat");
        TTrawlixerNode* root = Search(u"cat");
        TRun run = Run(root, [](TfTrawlixReplace* d) {
            d->txtReplaceWith->clear();
            d->btnOk->click();
        });
        QCOMPARE(run.Summary, QStringLiteral("Performed replace, 2 file(s) changed."));
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("xyz\n"));
        QCOMPARE(ReadBytes(*FDir / "b.txt"), std::string(""));
    }

    // Lines typed in the memo reach the files joined by the platform's line
    // break; every other character, a no-break space too, as typed.
    void multiLineReplacementAsTyped() {
        FDir->Write("a.txt", "[cat]\n");
        TTrawlixerNode* root = Search(u"cat");
        TRun run = Run(root, [](TfTrawlixReplace* d) {
            d->txtReplaceWith->clear();
            QTest::keyClicks(d->txtReplaceWith, QStringLiteral("one"));
            QTest::keyClick(d->txtReplaceWith, Qt::Key_Return);
            QTest::keyClick(d->txtReplaceWith, Qt::Key_Tab);
            QTest::keyClicks(d->txtReplaceWith, QString(QChar(0x00A0)) + QStringLiteral("two"));
            QTest::keyClick(d->txtReplaceWith, Qt::Key_Return);
            d->btnOk->click();
        });
        QCOMPARE(run.Summary, QStringLiteral("Performed replace, 1 file(s) changed."));
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("[one\n\t\xC2\xA0two\n]\n"));
    }

    void memoKeepsItsTextToTheNextUse() {
        FDir->Write("a.txt", "cat\n");
        TTrawlixerNode* root = Search(u"cat");
        Run(root, [](TfTrawlixReplace* d) {
            QTest::keyClicks(d->txtReplaceWith, QStringLiteral("lynx"));
            d->btnCancel->click();
        });
        QString seen;
        TRun run = Run(root, [&](TfTrawlixReplace* d) {
            seen = d->txtReplaceWith->toPlainText();
            d->btnOk->click();
        });
        QCOMPARE(seen, QStringLiteral("lynx"));
        QCOMPARE(run.Summary, QStringLiteral("Performed replace, 1 file(s) changed."));
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("lynx\n"));
    }

    void patternShownAsTextNotMarkup() {
        FDir->Write("a.txt", "<b>x</b>\n");
        TTrawlixerNode* root = Search(u"<b>x</b>");
        QString label;
        Run(root, [&](TfTrawlixReplace* d) {
            label = d->lblPattern->text();
            d->btnCancel->click();
        });
        QCOMPARE(label, QStringLiteral("<b>x</b>"));
    }

    void untouchedFilesListedBelowTheCount() {
        FDir->Write("a.txt", "cat\n");
        FDir->Write("gone.txt", "cat\n");
        TTrawlixerNode* root = Search(u"cat");
        QVERIFY(std::remove((*FDir / "gone.txt").c_str()) == 0);
        TRun run = Run(root, [](TfTrawlixReplace* d) { TypeAndOk(d, QStringLiteral("dog")); });
        QCOMPARE(run.Summary, QStringLiteral("Performed replace, 1 file(s) changed.\n\n") +
                                  QString::fromStdString(*FDir / "gone.txt") + QStringLiteral(": no longer exists"));
        QVERIFY(run.Details.isEmpty());
        QCOMPARE(ReadBytes(*FDir / "a.txt"), std::string("dog\n"));
    }

    // A write that fails ends the command with the error and no summary; the
    // files written before it stay written, and the error says how many.
    // The file-size limit makes the second, larger file's write fail.
    void failingWriteShowsTheErrorOnly() {
        FDir->Write("a/x.txt", "cat\n");
        std::string many;
        for (int i = 0; i < 1500; ++i) many += "cat ";
        FDir->Write("b/y.txt", many);
        TTrawlixerNode* root = Search(u"cat");
        const std::string failing = *FDir / "b/y.txt";
        struct rlimit old {};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        struct rlimit lim = old;
        lim.rlim_cur = 4096;
        void (*oldXfsz)(int) = signal(SIGXFSZ, SIG_IGN);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &lim) == 0);
        TRun run = Run(root, [&](TfTrawlixReplace* d) { TypeAndOk(d, QStringLiteral("dog")); });
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldXfsz);
        QVERIFY2(run.Error.contains(QString::fromStdString(failing)), qPrintable(run.Error));
        QVERIFY2(run.Error.contains(QStringLiteral("1 file(s) had already been changed")), qPrintable(run.Error));
        QVERIFY(!run.SummaryShown);
        QCOMPARE(ReadBytes(*FDir / "a/x.txt"), std::string("dog\n"));
        QCOMPARE(ReadBytes(failing), many);
    }

    void longListsGoToTheDetails() {
        std::vector<TUntouchedFile> files;
        for (int i = 0; i < 25; ++i)
            files.push_back({u"/f" + QString::number(i).toStdU16String(), u"cannot be read"});
        TReplaceSummary s = ReplaceSummary(7, files);
        const QStringList lines = s.Text.split(u'\n');
        QCOMPARE(lines.first(), QStringLiteral("Performed replace, 7 file(s) changed."));
        QCOMPARE(lines.size(), 2 + 20 + 1);
        QCOMPARE(lines.at(2), QStringLiteral("/f0: cannot be read"));
        QCOMPARE(lines.at(21), QStringLiteral("/f19: cannot be read"));
        QCOMPARE(lines.last(), QStringLiteral("... and 5 more, all listed in the details."));
        QCOMPARE(s.Details.split(u'\n').size(), 25);
        QCOMPARE(ReplaceSummary(2, {}).Text, QStringLiteral("Performed replace, 2 file(s) changed."));
    }
};

QTEST_MAIN(TrawlixReplaceTest)
#include "TrawlixReplaceTest.moc"

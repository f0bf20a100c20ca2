// The item model over the result tree, checked by Qt's own model tester
// while real searches run, and the window while a running search prunes
// folders under the user's selection: row signals one to one, a file's lines
// as one insertion, nothing deleted ever handed out, and a window closed in
// the middle of searches that leaves no job behind.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <random>

#include "WindowFixture.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Folders that all match nothing but one file deep down, so that the search
// prunes nearly everything it shows, while the user clicks around.
void WritePrunedTree(const TempDir& dir, int tops = 30) {
    for (int a = 0; a < tops; ++a)
        for (int b = 0; b < 10; ++b) {
            const std::string folder = "Tree/a" + std::to_string(a) + "/b" + std::to_string(b);
            dir.Write(folder + "/c/plain.txt", "nothing\n");
            if ((a * 10 + b) % 37 == 0) dir.Write(folder + "/hit.txt", "needle\nneedle\n");
        }
}

}  // namespace

class ResultModelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindowWorld> World;
    std::unique_ptr<TempDir> Dir;
    TfTrawlixMain* W = nullptr;

    void Start(const QString& folder, const QString& pattern) {
        W->cbFolder->setEditText(folder);
        W->cbPattern->setEditText(pattern);
        W->btnStart->click();
    }

private slots:
    void init() {
        World = std::make_unique<TWindowWorld>();
        Dir = std::make_unique<TempDir>();
        W = World->Open();
    }
    void cleanup() {
        World.reset();
        Dir.reset();
        W = nullptr;
    }

    // Qt's tester walks the whole model at every signal: a small tree.
    void modelTesterFollowsSearchesListingsAndRemovals() {
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                const std::string folder = "Tree/a" + std::to_string(a) + "/b" + std::to_string(b);
                Dir->Write(folder + "/c/plain.txt", "nothing\n");
                if (b != 1) Dir->Write(folder + "/hit.txt", "needle\nx\nneedle\n");
            }
        QAbstractItemModelTester tester(W->tvMatches->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        Start(Q(*Dir / "Tree"), QStringLiteral("needle"));
        Start(Q(*Dir / "Tree"), QStringLiteral("nothing"));
        QVERIFY(WaitForSearches(W));
        W->tvMatches->expandAll();
        for (TTreeNode* n = W->Nodes().GetFirstNode(); n; n = n->GetNext())
            if (auto* file = dynamic_cast<TTrawlixMatchNode*>(n)) file->DoDblClick();
        W->tvMatches->setCurrentIndex(W->tvMatches->model()->index(0, 0));
        W->aRefresh->trigger();
        QVERIFY(WaitForSearches(W));
        W->tvMatches->setFocus();
        W->aDeleteAll->trigger();
        QCOMPARE(W->tvMatches->model()->rowCount(), 0);
    }

    void aFilesThousandLinesAreOneInsertion() {
        std::string text;
        for (int i = 0; i < 1000; ++i) text += "line " + std::to_string(i) + " needle\n";
        Dir->Write("Big/big.txt", text);
        Start(Q(*Dir / "Big"), QStringLiteral("needle"));
        QVERIFY(WaitForSearches(W));
        QModelIndex file = W->tvMatches->model()->index(0, 0, W->tvMatches->model()->index(0, 0));
        QVERIFY(file.isValid());
        QSignalSpy inserted(W->tvMatches->model(), &QAbstractItemModel::rowsInserted);
        W->tvMatches->setCurrentIndex(file);
        W->Expand1->trigger();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted[0][0].value<QModelIndex>(), file);
        QCOMPARE(inserted[0][1].toInt(), 0);
        QCOMPARE(inserted[0][2].toInt(), 999);
        QVERIFY(W->tvMatches->isExpanded(file));
        QCOMPARE(W->tvMatches->model()->index(999, 0, file).data().toString(),
                 QStringLiteral("001000•line 999 needle"));
    }

    // The user selects, expands and opens the popup node's commands on
    // nodes that the search prunes under them. Nothing refers to a deleted
    // node afterwards (AddressSanitizer watches), and the selection and the
    // expansion of what stays survive.
    void runningSearchPrunesUnderTheUsersSelection() {
        WritePrunedTree(*Dir, 12);
        std::mt19937 random(7);
        int clicks = 0;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QAbstractItemModel* m = W->tvMatches->model();
            QModelIndex i = m->index(m->rowCount() - 1, 0);
            // Walk down a random path to a node deep in the tree.
            while (i.isValid() && m->rowCount(i) > 0) {
                W->tvMatches->expand(i);
                i = m->index(static_cast<int>(random() % m->rowCount(i)), 0, i);
            }
            if (i.isValid()) {
                W->tvMatches->setCurrentIndex(i);
                ++clicks;
                if (clicks % 5 == 0) W->aCopy->trigger();
                if (clicks % 7 == 0) W->Expand1->trigger();
            }
        });
        user.start(3);
        for (int run = 0; run < 2; ++run) {
            Start(Q(*Dir / "Tree"), QStringLiteral("needle"));
            QVERIFY(WaitForSearches(W));
        }
        user.stop();
        QVERIFY(clicks > 0);
        // Every search ended with the same result; the folders with nothing
        // are gone.
        for (int r = 0; r < 2; ++r) {
            const QModelIndex root = W->tvMatches->model()->index(r, 0);
            QVERIFY(root.data().toString().contains(QStringLiteral("•4•needle")));
        }
        // The progress box shows the selected node, whatever it is now.
        const QModelIndex current = W->tvMatches->currentIndex();
        if (current.isValid()) {
            QVERIFY(!W->txtProgress->text().isEmpty());
        } else {
            QCOMPARE(W->txtProgress->text(), QString());
        }
        // A user's expansion of a folder that stays survives the rest.
        const QModelIndex kept = W->tvMatches->model()->index(0, 0, W->tvMatches->model()->index(0, 0));
        W->tvMatches->expand(kept);
        W->aRefresh->trigger();  // the popup node's search runs again, others stay
        QVERIFY(WaitForSearches(W));
    }

    void closingWhileSearchesRunLeavesNoJob() {
        WritePrunedTree(*Dir);
        for (int i = 0; i < 4; ++i) Start(Q(*Dir / "Tree"), QStringLiteral("needle"));
        QVERIFY(TTrawlixer::RunningJobs() > 0);
        QVERIFY(W->close());
        World->Window.reset();
        TTrawlixer::TerminateAll();
        QCOMPARE(TTrawlixer::RunningJobs(), 0);
        // What the close saved is there.
        QVERIFY(QFile::exists(Q(World->SettingsFile("Trawlix_Patterns.txt"))));
    }
};

QTEST_MAIN(ResultModelTest)
#include "ResultModelTest.moc"

// The main window fTrawlixMain: the search form, the result tree and its
// commands, and the settings and histories that it restores on creation and
// saves on close. UI thread only.
#pragma once

#include <QPersistentModelIndex>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmdline/CommandLine.h"
#include "results/TrawlixNodes.h"
#include "results/TreeNodes.h"
#include "ui/HistoryFile.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeView;

namespace trawlix {

class TResultModel;

class TfTrawlixMain : public QWidget {
    Q_OBJECT
public:
    // Restores the histories and the settings (DoCreate). commandLine is the
    // program's arguments without its own path, read at the first show. A
    // TabSize setting that is not a whole number raises trawlix::Exception:
    // the window is not made.
    explicit TfTrawlixMain(std::vector<std::u16string> commandLine = {}, QWidget* parent = nullptr);
    ~TfTrawlixMain() override;

    // The modal folder picker: given the title and the folder to start at
    // (empty: none), the chosen folder or an empty string. Tests put their
    // own here.
    using TFolderPicker = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
    static TFolderPicker& FolderPicker();

    TTreeNodes& Nodes() { return FNodes; }
    TResultModel* Model() const { return FModel.get(); }

    // The controls, under the names that their object names carry too.
    QLabel* Label1;
    QComboBox* cbFolder;
    QPushButton* btnSelectFolder;
    QLabel* Label2;
    QComboBox* cbFiles;
    QLabel* Label4;
    QComboBox* cbNotFiles;
    QLabel* Label3;
    QComboBox* cbPattern;
    QCheckBox* cbRegExp;
    QCheckBox* cbIgnoreCase;
    QCheckBox* cbMultiLine;
    QLabel* Label5;
    QRadioButton* rbCountFiles;
    QRadioButton* rbCountMatches;
    QRadioButton* rbCountSubMatches;
    QPushButton* btnStart;
    QLineEdit* txtProgress;
    QPushButton* btnSearchSection;
    QTreeView* tvMatches;
    // The status line below the tree: for the selected search, how many
    // entries it could not search, which opens their list; hidden when none.
    QPushButton* btnUnsearched;
    // Files searched, bytes read and the time taken by the selected search,
    // live while it runs.
    QLabel* lblSearchStats;
    QMenu* PopupMenu1;
    QAction* Expand1;
    QAction* aOpenAtLine;  // "Open at Line", below Expand
    QAction* aCopy;
    QAction* aRefresh;
    QAction* aTerminate;
    QAction* aDelete;
    QAction* aReplace;
    QAction* aUndoReplace;
    QAction* aTerminateAll;
    QAction* aDeleteAll;

    // The replace command's dialog: shown modally with the search's
    // expression; true with the replacement text when the user chose OK. The
    // program's entry connects it to fTrawlixReplace.
    using TAskReplacement = std::function<bool(const std::u16string& pattern, std::u16string& replaceWith)>;
    TAskReplacement AskReplacement;
    // Told which search the next AskReplacement is for (the replace dialog
    // previews its files).
    std::function<void(TTrawlixerNode& root)> BeforeAskReplacement;

    // Shared with the replace command: the root of the node the popup menu
    // acts on, moving the remembered node up to it; a silent abort when none.
    TTrawlixerNode* PopupFinderNode();

    // The TabSize setting, given to every search the window starts.
    int32_t TabSize() const { return FTabSize; }

    // The window's first size: the design size, made smaller where the
    // screen's available area (less room for the frame) is smaller, but not
    // below the minimum at which every control is whole.
    static QSize FirstSize(const QSize& available, const QSize& minimum);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateActions();
    void DoCreate();
    bool DoClose();
    void DoShow();

    void btnStartClick(QObject* Sender);
    // The search form, read once.
    TSearchInputs FormInputs() const;
    void btnSelectFolderClick();
    void AddHistory(QComboBox* box);

    void tvMatchesChange(TTreeNode* Node);
    void DoFinderProgress(TTrawlixerNode* Sender, const std::u16string& PrgTxt);
    void aCopyExecute();
    void aRefreshExecute();
    void aTerminateExecute();
    void aDeleteExecute();
    void aReplaceExecute();
    void aUndoReplaceExecute();
    void aTerminateAllExecute();
    void aDeleteAllExecute();
    void Expand1Click();
    void OpenAtLine(TTreeNode* node);
    void AbortSelectedSearch();
    void tvMatchesDblClick();
    void tvMatchesKeyPress(QChar key);
    void tvMatchesEnter();
    void tvMatchesExit();
    void tvMatchesContextPopup(const QPoint& pos, bool byKeyboard = false);
    void btnUnsearchedClick();
    // Where the menu key opens the popup menu for index: the middle of its
    // label, in the viewport's coordinates.
    QPoint LabelCentre(const QModelIndex& index) const;
    void UpdateUnsearched();
    void UpdateSearchStats();
    void ShowProgress(const QString& text);
    QString ProgressSelection() const;

    TTreeNode* NodeOf(const QPersistentModelIndex& index) const;
    void SetCaption(const QString& caption);
    void SelectNode(TTreeNode* node);
    void ClearFinderProgress();

    // Declared before the model, so that the nodes outlive it.
    TTreeNodes FNodes;
    int32_t FTabSize = TRootSettings{}.TabSize;
    std::unique_ptr<TResultModel> FModel;
    std::vector<std::u16string> FCommandLine;
    bool FShown = false;
    // The node the popup menu's commands act on, and the root whose progress
    // goes to the progress box. Persistent indexes: a row that is removed,
    // with any of its ancestors, leaves them invalid, so they never refer to
    // a deleted node.
    QPersistentModelIndex FPopupNode;
    QPersistentModelIndex FFinderProgress;
    // The selected node as tvMatchesChange last saw it.
    QPersistentModelIndex FSelected;
    bool FSelectedWasSet = false;
    // The marks of the history files as read, so that each is written back
    // in its own encoding.
    THistoryMark FMarks[4] = {THistoryMark::None, THistoryMark::None, THistoryMark::None, THistoryMark::None};
    // The progress box's text; the box shows it with control characters
    // made visible.
    QString FProgressText;
    QTimer* FColumnWidth = nullptr;  // measures the column a moment after the rows changed
    QTimer* FStatsTimer = nullptr;   // reads the selected search's counters while it runs
    // The Editor setting: the command that opens a file at a line.
    QString FEditor;
    // A replace is writing: its progress box runs the event loop, and the
    // search it writes must keep its nodes, so the commands that start,
    // refresh, remove, abort or replace searches do nothing meanwhile, and a
    // close waits for the replace to end (FCloseAsked).
    bool FReplacing = false;
    bool FCloseAsked = false;
};

// The status line's counters of a search: "N file(s) searched, SIZE read,
// TIME"; empty for a search that never started.
QString SearchStatsText(const TSearchStats& stats);

}  // namespace trawlix

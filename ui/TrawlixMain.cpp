// The main window: its controls and their design-size layout, the search
// form, the commands on the result tree, and the settings and histories. UI
// thread only; every slot enters through Guarded, so no error crosses Qt's
// event loop.
#include "ui/TrawlixMain.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include <charconv>
#include <optional>
#include <utility>

#include "cmdline/CommandLine.h"
#include "engine/base/Exception.h"
#include "engine/regex/EscapeRegExp.h"
#include "results/FileLine.h"
#include "ui/ActivationToken.h"
#include "ui/Application.h"
#include "ui/ClipboardData.h"
#include "ui/DesktopPopup.h"
#include "ui/EditorLauncher.h"
#include "ui/MatchHighlightDelegate.h"
#include "ui/ProfileFile.h"
#include "ui/ResultModel.h"
#include "ui/SettingsFolder.h"
#include "ui/TrawlixReplace.h"
#include "ui/UnsearchedList.h"
#include "ui/VisibleText.h"

namespace trawlix {

namespace {

// The client area at the design size, with the status line below the tree.
constexpr int kStatusHeight = 22;
constexpr int kDesignWidth = 697;
constexpr int kDesignHeight = 513 + kStatusHeight;
// Every control whole: the left-anchored row of options and counting modes
// ends at 560; the tree keeps a few rows.
constexpr int kMinimumWidth = 560 + 8;
constexpr int kMinimumTreeHeight = 64;
constexpr int kMinimumHeight = kDesignHeight - 321 + kMinimumTreeHeight;
// Room that the window manager's frame takes around the client area.
constexpr int kFrameAllowanceWidth = 16;
constexpr int kFrameAllowanceHeight = 48;

enum TAnchors { akLeftTop, akStretch, akRight, akAll, akBottom, akBottomRight };

struct TPlace {
    QWidget* Control;
    QRect Design;
    TAnchors Anchors;
};

const char* const kHistoryFiles[4] = {"Trawlix_Folders.txt", "Trawlix_Files.txt", "Trawlix_FilesNot.txt",
                                      "Trawlix_Patterns.txt"};

// The progress box keeps its selection when it loses the focus: the "..."
// beside it searches for the selection after the button took the focus.
class TProgressEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void focusOutEvent(QFocusEvent* event) override {
        const int start = selectionStart();
        const int length = selectionLength();
        QLineEdit::focusOutEvent(event);
        if (start >= 0 && length > 0) setSelection(start, length);
    }
};

// A whole number as the platform's string-to-integer conversion reads it.
std::optional<int32_t> WholeNumber(const QString& text) {
    const std::string s = text.toStdString();
    int32_t n = 0;
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (first != last && *first == '+') ++first;
    if (first == last) return std::nullopt;
    auto [end, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || end != last) return std::nullopt;
    return n;
}

bool HasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

QStringList Entries(const QComboBox* box) {
    QStringList entries;
    for (int i = 0; i < box->count(); ++i) entries.append(box->itemText(i));
    return entries;
}

// The place of text in a list sorted without regard to case.
int SortedPlace(const QComboBox* box, const QString& text) {
    int lo = 0, hi = box->count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (QString::compare(box->itemText(mid), text, Qt::CaseInsensitive) <= 0) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Inserts an entry at its sorted place; the box keeps the text in its edit
// field, with its selection.
void InsertSorted(QComboBox* box, const QString& text) {
    const QString typed = box->currentText();
    QLineEdit* edit = box->lineEdit();
    const int start = edit ? edit->selectionStart() : -1;
    const int length = edit ? edit->selectionLength() : 0;
    box->insertItem(SortedPlace(box, text), text);
    box->setCurrentIndex(-1);
    box->setEditText(typed);
    if (edit && start >= 0 && length > 0) edit->setSelection(start, length);
}

}  // namespace

TfTrawlixMain::TFolderPicker& TfTrawlixMain::FolderPicker() {
    static TFolderPicker picker = [](QWidget* parent, const QString& title, const QString& start) {
        QFileDialog dialog(parent, title, start);
        dialog.setFileMode(QFileDialog::Directory);
        // Folders only, and no button that makes a new one.
        dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
        if (!start.isEmpty()) dialog.selectFile(start);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().front();
    };
    return picker;
}

TfTrawlixMain::TfTrawlixMain(std::vector<std::u16string> commandLine, QWidget* parent)
    : QWidget(parent), FCommandLine(std::move(commandLine)) {
    setObjectName(QStringLiteral("fTrawlixMain"));
    FModel = std::make_unique<TResultModel>(&FNodes);
    // The time of the user's last click goes with every window the desktop
    // opens for it (the desktop menu's entries).
    TrackUserInput();
    CreateControls();
    CreateActions();
    DoCreate();
}

TfTrawlixMain::~TfTrawlixMain() {
    // Every root asks its job to terminate as it goes; the view sees them go.
    ClearFinderProgress();
    FNodes.Clear();
    tvMatches->setModel(nullptr);
}

void TfTrawlixMain::CreateControls() {
    setWindowTitle(QStringLiteral("Trawlix"));
    QFont font(QStringLiteral("Verdana"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    setFont(font);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    auto label = [this](const char* name, const QString& caption) {
        auto* l = new QLabel(caption, this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    auto combo = [this](const char* name) {
        auto* c = new QComboBox(this);
        c->setObjectName(QLatin1String(name));
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);  // AddHistory alone adds, at the sorted place
        c->setMaxVisibleItems(32);
        c->setCompleter(nullptr);
        return c;
    };
    auto button = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        // Enter on a focused button clicks that button, as on any dialog.
        b->setAutoDefault(true);
        return b;
    };
    auto check = [this](const char* name, const QString& caption) {
        auto* c = new QCheckBox(caption, this);
        c->setObjectName(QLatin1String(name));
        return c;
    };
    auto radio = [this](const char* name, const QString& caption) {
        auto* r = new QRadioButton(caption, this);
        r->setObjectName(QLatin1String(name));
        return r;
    };

    Label1 = label("Label1", QStringLiteral("&Search directory"));
    cbFolder = combo("cbFolder");
    btnSelectFolder = button("btnSelectFolder", QStringLiteral("..."));
    Label2 = label("Label2", QStringLiteral("&Filter filenames"));
    cbFiles = combo("cbFiles");
    Label4 = label("Label4", QStringLiteral("AND NOT"));
    cbNotFiles = combo("cbNotFiles");
    Label3 = label("Label3", QStringLiteral("Search e&xpression"));
    cbPattern = combo("cbPattern");
    cbRegExp = check("cbRegExp", QStringLiteral("&RegExp"));
    cbIgnoreCase = check("cbIgnoreCase", QStringLiteral("&Ignore case"));
    cbMultiLine = check("cbMultiLine", QStringLiteral("&Multi line"));
    Label5 = label("Label5", QStringLiteral("&Count:"));
    rbCountFiles = radio("rbCountFiles", QStringLiteral("Files"));
    rbCountMatches = radio("rbCountMatches", QStringLiteral("Matches"));
    rbCountSubMatches = radio("rbCountSubMatches", QStringLiteral("Sub-matches"));
    btnStart = button("btnStart", QStringLiteral("Start"));
    txtProgress = new TProgressEdit(this);
    txtProgress->setObjectName(QStringLiteral("txtProgress"));
    btnSearchSection = button("btnSearchSection", QStringLiteral("..."));
    tvMatches = new QTreeView(this);
    tvMatches->setObjectName(QStringLiteral("tvMatches"));
    btnUnsearched = new QPushButton(this);
    btnUnsearched->setObjectName(QStringLiteral("btnUnsearched"));
    btnUnsearched->setFlat(true);
    btnUnsearched->setAutoDefault(false);
    btnUnsearched->setStyleSheet(QStringLiteral("text-align: left; padding-left: 2px;"));
    btnUnsearched->setAccessibleDescription(QStringLiteral("Lists the entries that could not be searched"));
    btnUnsearched->hide();

    lblSearchStats = new QLabel(this);
    lblSearchStats->setObjectName(QStringLiteral("lblSearchStats"));
    lblSearchStats->setTextFormat(Qt::PlainText);
    lblSearchStats->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblSearchStats->setAccessibleName(QStringLiteral("Search statistics"));
    // While the selected search runs, its counters are read a few times a
    // second; they are atomics that its threads write.
    FStatsTimer = new QTimer(this);
    FStatsTimer->setInterval(250);
    connect(FStatsTimer, &QTimer::timeout, this, [this] { Guarded([&] { UpdateSearchStats(); }, this); });

    // Labels name their controls: the accelerator moves the focus there, and
    // a screen reader reads the caption as the control's name.
    Label1->setBuddy(cbFolder);
    Label2->setBuddy(cbFiles);
    Label4->setBuddy(cbNotFiles);
    Label3->setBuddy(cbPattern);
    Label5->setBuddy(rbCountFiles);
    // Alt+C goes to the counting mode as it stands; the label's own handling
    // would click its buddy and so choose "Files".
    Label5->installEventFilter(this);
    cbFolder->setAccessibleName(QStringLiteral("Search directory"));
    cbFiles->setAccessibleName(QStringLiteral("Filter filenames"));
    cbNotFiles->setAccessibleName(QStringLiteral("AND NOT"));
    cbPattern->setAccessibleName(QStringLiteral("Search expression"));
    btnSelectFolder->setAccessibleDescription(QStringLiteral("Select directory to search in"));
    btnSearchSection->setAccessibleDescription(QStringLiteral("Search for the text selected in the progress box"));
    txtProgress->setAccessibleName(QStringLiteral("Progress"));
    tvMatches->setAccessibleName(QStringLiteral("Results"));

    cbIgnoreCase->setChecked(true);
    rbCountFiles->setChecked(true);
    btnStart->setDefault(true);
    txtProgress->setReadOnly(true);
    QPalette face = txtProgress->palette();
    face.setColor(QPalette::Base, palette().color(QPalette::Window));
    txtProgress->setPalette(face);

    tvMatches->setModel(FModel.get());
    tvMatches->setHeaderHidden(true);
    tvMatches->setUniformRowHeights(true);
    tvMatches->setIndentation(19);
    tvMatches->setIconSize(QSize(16, 16));
    tvMatches->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvMatches->setSelectionMode(QAbstractItemView::SingleSelection);
    tvMatches->setSortingEnabled(false);
    tvMatches->setRootIsDecorated(true);
    tvMatches->setContextMenuPolicy(Qt::CustomContextMenu);
    tvMatches->setExpandsOnDoubleClick(false);  // the double-click handler does it, in its order
    // The one column is as wide as the widest row on screen, so that long
    // lines scroll sideways. It is measured a moment after the rows changed,
    // not at every change: a running search changes rows all the time, and
    // laying out their texts at each change would hold up the UI thread.
    tvMatches->header()->setStretchLastSection(false);
    tvMatches->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    tvMatches->header()->setResizeContentsPrecision(0);
    FColumnWidth = new QTimer(this);
    FColumnWidth->setSingleShot(true);
    FColumnWidth->setInterval(150);
    connect(FColumnWidth, &QTimer::timeout, this, [this] {
        Guarded([&] {
            UpdateUnsearched();
            tvMatches->resizeColumnToContents(0);
            if (tvMatches->columnWidth(0) < tvMatches->viewport()->width())
                tvMatches->setColumnWidth(0, tvMatches->viewport()->width());
        }, this);
    });
    auto widthLater = [this] {
        if (!FColumnWidth->isActive()) FColumnWidth->start();
    };
    connect(FModel.get(), &QAbstractItemModel::rowsInserted, this, widthLater);
    connect(FModel.get(), &QAbstractItemModel::rowsRemoved, this, widthLater);
    connect(FModel.get(), &QAbstractItemModel::dataChanged, this, widthLater);
    connect(tvMatches, &QTreeView::expanded, this, widthLater);
    connect(tvMatches, &QTreeView::collapsed, this, widthLater);
    connect(tvMatches->verticalScrollBar(), &QScrollBar::valueChanged, this, widthLater);
    // Only the rows on screen are measured for the width: a search adds rows
    // all the time, and measuring a thousand of them at each change would
    // hold up the UI thread.
    tvMatches->header()->setResizeContentsPrecision(0);
    tvMatches->installEventFilter(this);
    tvMatches->viewport()->installEventFilter(this);
    tvMatches->setItemDelegate(new TMatchHighlightDelegate(tvMatches));

    const TPlace places[] = {
        {Label1, {8, 8, 102, 14}, akLeftTop},
        {cbFolder, {8, 24, 649, 22}, akStretch},
        {btnSelectFolder, {664, 24, 25, 25}, akRight},
        {Label2, {8, 48, 95, 14}, akLeftTop},
        {cbFiles, {8, 64, 353, 22}, akStretch},
        {Label4, {368, 68, 56, 14}, akRight},
        {cbNotFiles, {432, 64, 257, 22}, akRight},
        {Label3, {8, 88, 116, 14}, akLeftTop},
        {cbPattern, {8, 104, 681, 22}, akStretch},
        {cbRegExp, {8, 128, 67, 17}, akLeftTop},
        {cbIgnoreCase, {80, 128, 97, 17}, akLeftTop},
        {cbMultiLine, {183, 128, 79, 17}, akLeftTop},
        {Label5, {264, 129, 43, 14}, akLeftTop},
        {rbCountFiles, {313, 128, 48, 17}, akLeftTop},
        {rbCountMatches, {367, 128, 74, 17}, akLeftTop},
        {rbCountSubMatches, {447, 128, 113, 17}, akLeftTop},
        {btnStart, {8, 151, 75, 25}, akLeftTop},
        {txtProgress, {88, 152, 569, 22}, akStretch},
        {btnSearchSection, {664, 151, 25, 25}, akRight},
        {tvMatches, {8, 184, 681, 321}, akAll},
        {btnUnsearched, {8, 184 + 321 + 2, 397, kStatusHeight - 2}, akBottom},
        {lblSearchStats, {409, 184 + 321 + 2, 280, kStatusHeight - 2}, akBottomRight},
    };
    for (const TPlace& place : places) {
        place.Control->setGeometry(place.Design);
        place.Control->setProperty("trawlixAnchors", static_cast<int>(place.Anchors));
        place.Control->setProperty("trawlixDesign", place.Design);
    }

    setTabOrder(cbPattern, cbRegExp);
    setTabOrder(cbRegExp, cbIgnoreCase);
    setTabOrder(cbIgnoreCase, cbMultiLine);
    setTabOrder(cbMultiLine, btnStart);
    setTabOrder(btnStart, txtProgress);
    setTabOrder(txtProgress, tvMatches);
    setTabOrder(tvMatches, cbFolder);
    setTabOrder(cbFolder, btnSelectFolder);
    setTabOrder(btnSelectFolder, cbFiles);
    setTabOrder(cbFiles, cbNotFiles);
    setTabOrder(cbNotFiles, btnSearchSection);
    setTabOrder(btnSearchSection, rbCountFiles);
    setTabOrder(rbCountFiles, rbCountMatches);
    setTabOrder(rbCountMatches, rbCountSubMatches);

    setTabOrder(rbCountSubMatches, btnUnsearched);

    setMinimumSize(kMinimumWidth, kMinimumHeight);
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    resize(screen ? FirstSize(screen->availableGeometry().size(), minimumSize())
                  : QSize(kDesignWidth, kDesignHeight));
    cbPattern->setFocus();

    connect(btnStart, &QPushButton::clicked, this, [this] { Guarded([&] { btnStartClick(btnStart); }, this); });
    connect(btnSearchSection, &QPushButton::clicked, this,
            [this] { Guarded([&] { btnStartClick(btnSearchSection); }, this); });
    connect(btnSelectFolder, &QPushButton::clicked, this, [this] { Guarded([&] { btnSelectFolderClick(); }, this); });
    connect(btnUnsearched, &QPushButton::clicked, this, [this] { Guarded([&] { btnUnsearchedClick(); }, this); });
    connect(tvMatches->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { Guarded([&] { tvMatchesChange(FModel->NodeOf(current)); }, this); });
    // A removed row's descendant loses the view's current index without a
    // word (a running search prunes the folder that holds it): the window
    // follows as for any change of the selection.
    connect(FModel.get(), &QAbstractItemModel::rowsRemoved, this, [this] {
        if (!FSelected.isValid() && FSelectedWasSet && !tvMatches->currentIndex().isValid())
            Guarded([&] { tvMatchesChange(nullptr); }, this);
    });
    connect(tvMatches, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { Guarded([&] { tvMatchesContextPopup(pos); }, this); });
    // The tree's own expansion state follows the view's, and the other way
    // round when the result tree expands a node itself.
    connect(FModel.get(), &TResultModel::expandedChanged, this, [this](const QModelIndex& index, bool expanded) {
        Guarded([&] {
            if (index.isValid()) tvMatches->setExpanded(index, expanded);
        }, this);
    });
    connect(tvMatches, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        Guarded([&] {
            if (TTreeNode* node = FModel->NodeOf(index)) node->Expand(false);
        }, this);
    });
    connect(tvMatches, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        Guarded([&] {
            if (TTreeNode* node = FModel->NodeOf(index)) node->Collapse();
        }, this);
    });
}

void TfTrawlixMain::CreateActions() {
    auto action = [this](const char* name, const QString& caption, const QKeySequence& shortcut, int image,
                         bool enabled, void (TfTrawlixMain::*handler)()) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QLatin1String(name));
        if (!shortcut.isEmpty()) a->setShortcut(shortcut);
        a->setShortcutContext(Qt::WindowShortcut);
        a->setProperty("imageIndex", image);
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, [this, handler] {
            if (FReplacing) return;
            Guarded([&] { (this->*handler)(); }, this);
        });
        addAction(a);
        return a;
    };
    aCopy = action("aCopy", QStringLiteral("Copy Location"), QKeySequence(Qt::CTRL | Qt::Key_C), niCopy, false,
                   &TfTrawlixMain::aCopyExecute);
    aRefresh = action("aRefresh", QStringLiteral("Refresh"), QKeySequence(Qt::Key_F5), niRefresh, true,
                      &TfTrawlixMain::aRefreshExecute);
    aTerminate = action("aTerminate", QStringLiteral("Abort"), {}, -1, true, &TfTrawlixMain::aTerminateExecute);
    aDelete = action("aDelete", QStringLiteral("Remove"), QKeySequence(Qt::Key_Delete), niRemove, false,
                     &TfTrawlixMain::aDeleteExecute);
    aReplace = action("aReplace", QStringLiteral("Replace..."), {}, -1, true, &TfTrawlixMain::aReplaceExecute);
    aUndoReplace = action("aUndoReplace", QStringLiteral("Undo Replace"), {}, -1, true,
                          &TfTrawlixMain::aUndoReplaceExecute);
    aTerminateAll = action("aTerminateAll", QStringLiteral("Abort all"), {}, -1, true,
                           &TfTrawlixMain::aTerminateAllExecute);
    aDeleteAll = action("aDeleteAll", QStringLiteral("Remove all"), QKeySequence(Qt::CTRL | Qt::Key_Delete), -1,
                        false, &TfTrawlixMain::aDeleteAllExecute);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Expand1 = new QAction(QStringLiteral("Expand"), PopupMenu1);
    Expand1->setObjectName(QStringLiteral("Expand1"));
    connect(Expand1, &QAction::triggered, this, [this] {
        if (FReplacing) return;
        Guarded([&] { Expand1Click(); }, this);
    });
    auto separator = [this](const char* name) {
        QAction* s = PopupMenu1->addSeparator();
        s->setObjectName(QLatin1String(name));
    };
    aOpenAtLine = new QAction(QStringLiteral("Open at Line"), PopupMenu1);
    aOpenAtLine->setObjectName(QStringLiteral("aOpenAtLine"));
    // Shown in the menu; the tree takes the key itself (eventFilter), for the
    // selected node.
    aOpenAtLine->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    aOpenAtLine->setShortcutContext(Qt::WidgetShortcut);
    connect(aOpenAtLine, &QAction::triggered, this,
            [this] { Guarded([&] { OpenAtLine(NodeOf(FPopupNode)); }, this); });
    PopupMenu1->addAction(Expand1);
    PopupMenu1->addAction(aOpenAtLine);
    PopupMenu1->addAction(aCopy);
    separator("N1");
    PopupMenu1->addAction(aRefresh);
    PopupMenu1->addAction(aTerminate);
    // The Abort item's picture; the menu itself shows text only.
    aTerminate->setProperty("menuImageIndex", static_cast<int>(niAbort));
    PopupMenu1->addAction(aDelete);
    separator("N2");
    PopupMenu1->addAction(aReplace);
    PopupMenu1->addAction(aUndoReplace);
    separator("N3");
    PopupMenu1->addAction(aTerminateAll);
    PopupMenu1->addAction(aDeleteAll);
    PopupMenu1->setDefaultAction(Expand1);
}

// ---- Settings and histories

void TfTrawlixMain::DoCreate() {
    const TSettingsFolder folder = SettingsFolder();
    QComboBox* boxes[4] = {cbFolder, cbFiles, cbNotFiles, cbPattern};
    // Each history under its own guard: a missing one leaves its list empty,
    // and the others load all the same.
    for (int i = 0; i < 4; ++i) {
        try {
            THistory history = LoadHistoryFile(folder.Path + QLatin1String(kHistoryFiles[i]));
            FMarks[i] = history.Mark;
            boxes[i]->clear();
            QStringList entries = history.Entries;
            std::stable_sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
                return QString::compare(a, b, Qt::CaseInsensitive) < 0;
            });
            boxes[i]->addItems(entries);
        } catch (const std::exception&) {
            // A missing or unreadable history is an empty one.
        }
    }

    const QString ini = folder.Path + QStringLiteral("Trawlix.ini");
    cbFolder->setEditText(ReadIniValue(QStringLiteral("Folder"), QString(), ini));
    cbFiles->setEditText(ReadIniValue(QStringLiteral("Files"), QString(), ini));
    cbNotFiles->setEditText(ReadIniValue(QStringLiteral("FilesNot"), QString(), ini));
    cbPattern->setEditText(ReadIniValue(QStringLiteral("Pattern"), QString(), ini));
    cbRegExp->setChecked(ReadIniValue(QStringLiteral("RegExp"), QStringLiteral("0"), ini) == QLatin1String("1"));
    cbIgnoreCase->setChecked(ReadIniValue(QStringLiteral("IgnoreCase"), QStringLiteral("1"), ini) ==
                             QLatin1String("1"));
    cbMultiLine->setChecked(ReadIniValue(QStringLiteral("MultiLine"), QStringLiteral("0"), ini) ==
                            QLatin1String("1"));
    switch (WholeNumber(ReadIniValue(QStringLiteral("CountMatches"), QStringLiteral("0"), ini)).value_or(0)) {
        case 0: rbCountFiles->setChecked(true); break;
        case 1: rbCountMatches->setChecked(true); break;
        case 2: rbCountSubMatches->setChecked(true); break;
        default: break;  // the form's own choice stays
    }
    const QString tabSize = ReadIniValue(QStringLiteral("TabSize"), QStringLiteral("4"), ini);
    const std::optional<int32_t> tabs = WholeNumber(tabSize);
    if (!tabs) {
        // The conversion's own words, then where the value comes from.
        const QString where = QStringLiteral("Key \"TabSize\" in section [Trawlix] of \"") +
                              QDir::toNativeSeparators(ini) + QLatin1Char('"');
        throw Exception((QLatin1Char('\'') + tabSize + QStringLiteral("' is not a valid integer value.\n") + where)
                            .toStdU16String());
    }
    FTabSize = *tabs;
    // Read only: a settings file without the key stays without it.
    FEditor = ReadIniValue(QStringLiteral("Editor"), QString(), ini);
}

bool TfTrawlixMain::DoClose() {
    const TSettingsFolder folder = SettingsFolder();
    if (folder.Create) QDir().mkpath(folder.Path);

    QComboBox* boxes[4] = {cbFolder, cbFiles, cbNotFiles, cbPattern};
    bool closeAnyway = false;
    for (int i = 0; i < 4; ++i) {
        try {
            SaveHistoryFile(folder.Path + QLatin1String(kHistoryFiles[i]), Entries(boxes[i]), FMarks[i]);
        } catch (const std::exception& e) {
            if (closeAnyway) continue;
            // Keeping the window open would fail again at every later close:
            // the user decides, knowing what is lost.
            const QString text = ErrorText(QString::fromStdU16String(MessageOf(e))) +
                                 QStringLiteral("\n\nClose anyway? The lists and settings that cannot be saved are "
                                                "lost.");
            if (!MessageBoxes().YesNo(this, ApplicationTitle(), text)) return false;
            closeAnyway = true;
        }
    }

    const QString ini = folder.Path + QStringLiteral("Trawlix.ini");
    WriteIniValue(QStringLiteral("Folder"), cbFolder->currentText(), ini);
    WriteIniValue(QStringLiteral("Files"), cbFiles->currentText(), ini);
    WriteIniValue(QStringLiteral("FilesNot"), cbNotFiles->currentText(), ini);
    WriteIniValue(QStringLiteral("Pattern"), cbPattern->currentText(), ini);
    WriteIniValue(QStringLiteral("RegExp"), cbRegExp->isChecked() ? QStringLiteral("1") : QStringLiteral("0"), ini);
    WriteIniValue(QStringLiteral("IgnoreCase"), cbIgnoreCase->isChecked() ? QStringLiteral("1") : QStringLiteral("0"),
                  ini);
    WriteIniValue(QStringLiteral("MultiLine"), cbMultiLine->isChecked() ? QStringLiteral("1") : QStringLiteral("0"),
                  ini);
    WriteIniValue(QStringLiteral("CountMatches"),
                  rbCountFiles->isChecked()        ? QStringLiteral("0")
                  : rbCountMatches->isChecked()    ? QStringLiteral("1")
                  : rbCountSubMatches->isChecked() ? QStringLiteral("2")
                                                   : QStringLiteral("0"),
                  ini);
    return true;
}

void TfTrawlixMain::closeEvent(QCloseEvent* event) {
    // Closing ends the program, which must not happen under a replace that
    // is writing the tree's files: the window closes once it has ended.
    if (FReplacing) {
        FCloseAsked = true;
        event->ignore();
        return;
    }
    bool close = true;
    Guarded([&] { close = DoClose(); }, this);
    if (close) event->accept();
    else event->ignore();
}

// ---- Layout

void TfTrawlixMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (FColumnWidth) FColumnWidth->start();
    const int dx = width() - kDesignWidth;
    const int dy = height() - kDesignHeight;
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w) continue;
        const QVariant design = w->property("trawlixDesign");
        if (!design.isValid()) continue;
        QRect r = design.toRect();
        switch (static_cast<TAnchors>(w->property("trawlixAnchors").toInt())) {
            case akLeftTop: break;
            case akStretch: r.setWidth(r.width() + dx); break;
            case akRight: r.moveLeft(r.left() + dx); break;
            case akAll:
                r.setWidth(r.width() + dx);
                r.setHeight(r.height() + dy);
                break;
            case akBottom:
                r.setWidth(r.width() + dx);
                r.moveTop(r.top() + dy);
                break;
            case akBottomRight:
                r.moveLeft(r.left() + dx);
                r.moveTop(r.top() + dy);
                break;
        }
        w->setGeometry(r);
    }
}

QSize TfTrawlixMain::FirstSize(const QSize& available, const QSize& minimum) {
    const QSize room = available - QSize(kFrameAllowanceWidth, kFrameAllowanceHeight);
    return QSize(kDesignWidth, kDesignHeight).boundedTo(room).expandedTo(minimum);
}

// ---- Search form and command line

void TfTrawlixMain::keyPressEvent(QKeyEvent* event) {
    // "Start" is the window's default button: Enter in a control that does
    // not take Enter itself (a combo box with its list closed, the progress
    // box, a check box) arrives here and clicks it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        Guarded([&] { btnStartClick(btnStart); }, this);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfTrawlixMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt shows the window again after a minimise; the command line is read
    // at the first show only.
    if (FShown) return;
    FShown = true;
    Guarded([&] { DoShow(); }, this);
}

void TfTrawlixMain::DoShow() {
    TSearchInputs inputs;
    inputs.Folder = cbFolder->currentText().toStdU16String();
    inputs.Files = cbFiles->currentText().toStdU16String();
    inputs.NotFiles = cbNotFiles->currentText().toStdU16String();
    inputs.Pattern = cbPattern->currentText().toStdU16String();
    inputs.RegExp = cbRegExp->isChecked();
    inputs.IgnoreCase = cbIgnoreCase->isChecked();
    inputs.MultiLine = cbMultiLine->isChecked();
    // One of the three is always selected: the form's own choice is "Files".
    inputs.CountMatches = rbCountSubMatches->isChecked() ? ncSubMatches
                          : rbCountMatches->isChecked()  ? ncMatches
                                                         : ncFiles;

    // The letters before a bad one keep their effect: what the reader has
    // applied goes to the form whether or not it raises.
    auto apply = [&] {
        cbRegExp->setChecked(inputs.RegExp);
        cbIgnoreCase->setChecked(inputs.IgnoreCase);
        cbMultiLine->setChecked(inputs.MultiLine);
        switch (inputs.CountMatches) {
            case ncFiles: rbCountFiles->setChecked(true); break;
            case ncMatches: rbCountMatches->setChecked(true); break;
            case ncSubMatches: rbCountSubMatches->setChecked(true); break;
        }
        cbFolder->setEditText(QString::fromStdU16String(inputs.Folder));
        cbFiles->setEditText(QString::fromStdU16String(inputs.Files));
        cbNotFiles->setEditText(QString::fromStdU16String(inputs.NotFiles));
        cbPattern->setEditText(QString::fromStdU16String(inputs.Pattern));
    };
    TCommandLineAction action = TCommandLineAction::None;
    try {
        action = ReadCommandLine(FCommandLine, inputs);
    } catch (...) {
        apply();
        throw;
    }
    apply();
    switch (action) {
        case TCommandLineAction::None: break;
        case TCommandLineAction::FocusPattern: cbPattern->setFocus(); break;
        case TCommandLineAction::StartSearch: btnStart->click(); break;
    }
}

void TfTrawlixMain::btnStartClick(QObject* Sender) {
    if (FReplacing) return;
    if ((txtProgress->hasFocus() || Sender == btnSearchSection) && txtProgress->hasSelectedText()) {
        const QString selected = ProgressSelection();
        cbPattern->setEditText(cbRegExp->isChecked()
                                   ? QString::fromStdU16String(EscapeRegExp(selected.toStdU16String()))
                                   : selected);
    }
    if (QLineEdit* edit = cbPattern->lineEdit()) edit->selectAll();

    const TSearchInputs inputs = FormInputs();
    if (!inputs.RegExp) CheckPlainTextAlternatives(inputs.Pattern);

    auto* root = dynamic_cast<TTrawlixerNode*>(FNodes.Add(nullptr, u"", &MakeNodeOf<TTrawlixerNode>));
    if (!root) throw Exception(std::u16string(u"The tree did not make a search node"));
    root->Settings = TRootSettings{.TabSize = FTabSize};
    root->Start(inputs.SearchOptions());
    SelectNode(root);

    AddHistory(cbFolder);
    AddHistory(cbFiles);
    AddHistory(cbNotFiles);
    AddHistory(cbPattern);
}

TSearchInputs TfTrawlixMain::FormInputs() const {
    return TSearchInputs{.Folder = cbFolder->currentText().toStdU16String(),
                         .Files = cbFiles->currentText().toStdU16String(),
                         .NotFiles = cbNotFiles->currentText().toStdU16String(),
                         .Pattern = cbPattern->currentText().toStdU16String(),
                         .RegExp = cbRegExp->isChecked(),
                         .IgnoreCase = cbIgnoreCase->isChecked(),
                         .MultiLine = cbMultiLine->isChecked(),
                         .CountMatches = rbCountMatches->isChecked()      ? ncMatches
                                         : rbCountSubMatches->isChecked() ? ncSubMatches
                                                                          : ncFiles};
}

void TfTrawlixMain::AddHistory(QComboBox* box) {
    const QString text = box->currentText();
    if (text.isEmpty()) return;
    // An entry with a line break would become two lines of the history file.
    if (HasLineBreak(text)) return;
    for (int i = 0; i < box->count(); ++i)
        if (QString::compare(box->itemText(i), text, Qt::CaseInsensitive) == 0) return;
    InsertSorted(box, text);
}

void TfTrawlixMain::btnSelectFolderClick() {
    const QString current = cbFolder->currentText();
    const QString start = !current.isEmpty() && QFileInfo(current).isDir() ? current : QString();
    const QString chosen = FolderPicker()(this, QStringLiteral("Select directory to search in"), start);
    if (!chosen.isEmpty()) cbFolder->setEditText(QDir::toNativeSeparators(chosen));
}

// ---- Result tree commands

TTreeNode* TfTrawlixMain::NodeOf(const QPersistentModelIndex& index) const {
    return index.isValid() ? FModel->NodeOf(QModelIndex(index)) : nullptr;
}

void TfTrawlixMain::SetCaption(const QString& caption) {
    // A line break pasted into an expression would show as a missing glyph.
    setWindowTitle(VisibleText(caption));
    SetApplicationTitle(VisibleText(caption));
}

void TfTrawlixMain::SelectNode(TTreeNode* node) {
    const QModelIndex index = FModel->IndexOf(node);
    tvMatches->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void TfTrawlixMain::ClearFinderProgress() {
    if (auto* root = dynamic_cast<TTrawlixerNode*>(NodeOf(FFinderProgress))) root->SetOnProgress(nullptr);
    FFinderProgress = QPersistentModelIndex();
}

void TfTrawlixMain::tvMatchesChange(TTreeNode* Node) {
    FPopupNode = QPersistentModelIndex(FModel->IndexOf(Node));
    FSelected = FPopupNode;
    FSelectedWasSet = Node != nullptr;
    if (!Node) ShowProgress(QString());
    else if (auto* n = dynamic_cast<TTrawlixTreeNode*>(Node)) ShowProgress(QString::fromStdU16String(n->ProgressText()));
    else ShowProgress(QString::fromStdU16String(Node->Text()));

    ClearFinderProgress();
    if (auto* folder = dynamic_cast<TTrawlixFolderNode*>(Node)) {
        folder->SetPrioFolder();
    } else if (auto* root = dynamic_cast<TTrawlixerNode*>(Node)) {
        FFinderProgress = QPersistentModelIndex(FModel->IndexOf(root));
        root->SetOnProgress([this](TTrawlixerNode* Sender, const std::u16string& PrgTxt) {
            DoFinderProgress(Sender, PrgTxt);
        });
    }

    if (TTrawlixerNode* root = RootOf(Node)) {
        SetCaption(QStringLiteral("Trawlix - ") + QString::fromStdU16String(root->ShownRootPath()) +
                   QStringLiteral(" - ") + QString::fromStdU16String(root->Pattern()));
    }
    UpdateUnsearched();
}

QString SearchStatsText(const TSearchStats& stats) {
    if (!stats.Known) return QString();
    const double bytes = static_cast<double>(stats.Bytes);
    QString read;
    if (stats.Bytes < 1024) read = QStringLiteral("%1 bytes").arg(stats.Bytes);
    else if (stats.Bytes < (int64_t(1) << 20)) read = QStringLiteral("%1 KiB").arg(bytes / 1024, 0, 'f', 1);
    else if (stats.Bytes < (int64_t(1) << 30)) read = QStringLiteral("%1 MiB").arg(bytes / (1 << 20), 0, 'f', 1);
    else read = QStringLiteral("%1 GiB").arg(bytes / (1 << 30), 0, 'f', 1);
    const int64_t ms = stats.Elapsed.count();
    QString time;
    if (ms < 60'000) {
        time = QStringLiteral("%1 s").arg(static_cast<double>(ms) / 1000, 0, 'f', 1);
    } else {
        const int64_t s = ms / 1000;
        time = s < 3600 ? QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'))
                        : QStringLiteral("%1:%2:%3")
                              .arg(s / 3600)
                              .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                              .arg(s % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1 file(s) searched, %2 read, %3").arg(stats.Files).arg(read, time);
}

void TfTrawlixMain::UpdateSearchStats() {
    auto* root = RootOf(NodeOf(FSelected));
    const TSearchStats stats = root ? root->Stats() : TSearchStats{};
    lblSearchStats->setText(SearchStatsText(stats));
    if (stats.Running && !FStatsTimer->isActive()) FStatsTimer->start();
    else if (!stats.Running) FStatsTimer->stop();
}

void TfTrawlixMain::UpdateUnsearched() {
    UpdateSearchStats();
    auto* root = RootOf(NodeOf(FSelected));
    const size_t count = root ? root->Unsearched().size() : 0;
    if (count == 0) {
        btnUnsearched->hide();
        btnUnsearched->setText(QString());
        return;
    }
    btnUnsearched->setText(count == 1 ? QStringLiteral("1 entry could not be searched")
                                      : QStringLiteral("%1 entries could not be searched").arg(count));
    btnUnsearched->show();
}

void TfTrawlixMain::btnUnsearchedClick() {
    auto* root = RootOf(NodeOf(FSelected));
    if (!root || root->Unsearched().empty()) return;
    TfUnsearched list(root->Unsearched(), this);
    list.exec();
}

void TfTrawlixMain::DoFinderProgress(TTrawlixerNode*, const std::u16string& PrgTxt) {
    ShowProgress(QString::fromStdU16String(PrgTxt));
    UpdateUnsearched();
}

void TfTrawlixMain::ShowProgress(const QString& text) {
    FProgressText = text;
    txtProgress->setText(VisibleText(text));
}

QString TfTrawlixMain::ProgressSelection() const {
    // One shown character for each character of the text: the selection's
    // place in the shown text is its place in the text.
    if (txtProgress->text().size() != FProgressText.size()) return txtProgress->selectedText();
    return FProgressText.mid(txtProgress->selectionStart(), txtProgress->selectedText().size());
}

TTrawlixerNode* TfTrawlixMain::PopupFinderNode() {
    TTreeNode* node = NodeOf(FPopupNode);
    if (!node) throw EAbort(u"Nothing selected");
    while (node->Parent()) node = node->Parent();
    FPopupNode = QPersistentModelIndex(FModel->IndexOf(node));
    auto* root = dynamic_cast<TTrawlixerNode*>(node);
    if (!root) throw EAbort(u"Nothing selected");
    return root;
}

void TfTrawlixMain::aCopyExecute() {
    TTreeNode* node = NodeOf(FPopupNode);
    if (!node) return;
    std::u16string text;
    bool paths = true;
    if (auto* root = dynamic_cast<TTrawlixerNode*>(node)) text = root->AllFilePaths();
    else if (dynamic_cast<TTrawlixFolderNode*>(node) || dynamic_cast<TTrawlixMatchNode*>(node))
        text = static_cast<TTrawlixTreeNode*>(node)->ProgressText();
    else if (auto* n = dynamic_cast<TTrawlixTreeNode*>(node)) text = n->ProgressText(), paths = false;
    else text = node->Text(), paths = false;
    QGuiApplication::clipboard()->setMimeData(paths ? PathsMimeData(text) : TextMimeData(text));
}

void TfTrawlixMain::aRefreshExecute() { PopupFinderNode()->Refresh(); }

void TfTrawlixMain::aTerminateExecute() { PopupFinderNode()->Abort(); }

void TfTrawlixMain::aDeleteExecute() {
    TTrawlixerNode* root = PopupFinderNode();
    // The view moves its selection to a neighbour of a removed row, but lets
    // it go when a removed row's descendant holds it: it is moved up to the
    // root first, so that another search is selected afterwards.
    if (RootOf(FModel->NodeOf(tvMatches->currentIndex())) == root) SelectNode(root);
    ClearFinderProgress();
    ShowProgress(QString());
    SetCaption(QStringLiteral("Trawlix"));
    root->Delete();
    FPopupNode = QPersistentModelIndex(tvMatches->currentIndex());
    if (tvMatches->hasFocus() && !tvMatches->currentIndex().isValid()) cbPattern->setFocus();
}

void TfTrawlixMain::aReplaceExecute() {
    TTrawlixerNode* root = PopupFinderNode();
    if (root->IsFinding()) throw Exception(std::u16string(u"Matching job is still running. Wait for it to complete first."));
    std::u16string replaceWith;
    if (AskReplacement && BeforeAskReplacement) BeforeAskReplacement(*root);
    if (!AskReplacement || !AskReplacement(root->Pattern(), replaceWith)) return;
    struct TReplacing {
        TfTrawlixMain* W;
        explicit TReplacing(TfTrawlixMain* w) : W(w) { W->FReplacing = true; }
        ~TReplacing() {
            W->FReplacing = false;
            // After the summary (or the error), from the event loop.
            if (std::exchange(W->FCloseAsked, false))
                QMetaObject::invokeMethod(W, [w = W] { w->close(); }, Qt::QueuedConnection);
        }
    } replacing(this);
    ReplaceAndReport(this, *root, replaceWith);
}

// The last replace, whichever search it was of: the journal knows its files.
void TfTrawlixMain::aUndoReplaceExecute() { UndoAndReport(this); }

void TfTrawlixMain::aTerminateAllExecute() {
    for (TTreeNode* n = FNodes.GetFirstNode(); n; n = n->GetNextSibling())
        if (auto* root = dynamic_cast<TTrawlixerNode*>(n)) root->Abort();
}

void TfTrawlixMain::aDeleteAllExecute() {
    ClearFinderProgress();
    ShowProgress(QString());
    SetCaption(QStringLiteral("Trawlix"));
    {
        TUpdateBracket bracket(&FNodes);
        FNodes.Clear();
    }
    FPopupNode = QPersistentModelIndex();
    if (tvMatches->hasFocus()) cbPattern->setFocus();
}

void TfTrawlixMain::Expand1Click() {
    TTreeNode* node = NodeOf(FPopupNode);
    if (!node) return;
    if (FNodes.ReportedCount(node) > 0) {
        tvMatches->expand(FModel->IndexOf(node));
    } else if (auto* n = dynamic_cast<TTrawlixTreeNode*>(node)) {
        n->DoDblClick();
    }
}

void TfTrawlixMain::OpenAtLine(TTreeNode* node) {
    const std::optional<TFileLine> target = FileLineOf(node);
    if (!target) return;
    OpenFileAtLine(FEditor.toStdU16String(), target->Path, target->Line);
}

void TfTrawlixMain::AbortSelectedSearch() {
    if (FReplacing) return;
    TTrawlixerNode* root = RootOf(FModel->NodeOf(tvMatches->currentIndex()));
    if (root && root->IsFinding()) root->Abort();
}

void TfTrawlixMain::tvMatchesDblClick() {
    if (FReplacing) return;
    auto* node = dynamic_cast<TTrawlixTreeNode*>(FModel->NodeOf(tvMatches->currentIndex()));
    if (!node) return;
    node->DoDblClick();
}

void TfTrawlixMain::tvMatchesKeyPress(QChar key) {
    if (key == QChar(13)) tvMatchesDblClick();
}

void TfTrawlixMain::tvMatchesEnter() {
    aCopy->setEnabled(true);
    aDelete->setEnabled(true);
    aDeleteAll->setEnabled(true);
}

void TfTrawlixMain::tvMatchesExit() {
    aCopy->setEnabled(false);
    aDelete->setEnabled(false);
    aDeleteAll->setEnabled(false);
}

void TfTrawlixMain::tvMatchesContextPopup(const QPoint& pos, bool byKeyboard) {
    // The tree takes the focus first, so the focus-dependent commands are on
    // while the menu is open.
    tvMatches->setFocus(Qt::PopupFocusReason);
    tvMatchesEnter();
    // Opened from the keyboard, the menu comes up with its first item
    // active, so that Enter runs it and the arrows move from there.
    QMetaObject::Connection activateFirst;
    if (byKeyboard) {
        activateFirst = connect(PopupMenu1, &QMenu::aboutToShow, this, [menu = PopupMenu1] {
            QTimer::singleShot(0, menu, [menu] {
                for (QAction* a : menu->actions()) {
                    if (a->isSeparator() || !a->isVisible() || !a->isEnabled()) continue;
                    menu->setActiveAction(a);
                    break;
                }
            });
        });
    }
    struct TDisconnect {
        QMetaObject::Connection& Connection;
        ~TDisconnect() { QObject::disconnect(Connection); }
    } disconnectLater{activateFirst};
    const QModelIndex index = tvMatches->indexAt(pos);
    if (index.isValid()) SelectNode(FModel->NodeOf(index));
    FPopupNode = QPersistentModelIndex(index);
    TTreeNode* node = FModel->NodeOf(index);

    // The desktop's own menu for a folder or a file stands at position 2
    // while the menu is open, and goes with it. Any failure of the desktop
    // part shows the plain menu, without a word. The entry chosen runs after
    // the clean-up and outside that guard, so that its errors show as they
    // do from the plain menu.
    const QPoint at = tvMatches->viewport()->mapToGlobal(pos);
    std::u16string path;
    aOpenAtLine->setEnabled(dynamic_cast<TTrawlixLineNode*>(node) || dynamic_cast<TTrawlixMatchNode*>(node));
    if (auto* folder = dynamic_cast<TTrawlixFolderNode*>(node)) path = folder->FolderPath();
    else if (auto* file = dynamic_cast<TTrawlixMatchNode*>(node)) path = file->FilePath();
    else return void(PopupMenu1->exec(at));
    std::optional<TDesktopPopupChoice> choice;
    try {
        choice = PopupWithDesktopMenu(PopupMenu1, path, at, [self = QPointer<QWidget>(this)](const std::u16string& m) {
            ShowException(std::make_exception_ptr(Exception(m)), self.data());
        });
    } catch (...) {
        // The desktop has no menu for the item: the plain one below.
    }
    if (!choice) return void(PopupMenu1->exec(at));
    if (choice->Own) choice->Own->trigger();  // its handler shows its own errors
    else if (choice->Desktop) choice->Desktop();
}

QPoint TfTrawlixMain::LabelCentre(const QModelIndex& index) const {
    // The row is as wide as the column; its label is the picture and the
    // text, from the row's left edge.
    const QRect row = tvMatches->visualRect(index);
    const int margin = tvMatches->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tvMatches) + 1;
    const int text = tvMatches->fontMetrics().horizontalAdvance(index.data().toString());
    const int label = margin + tvMatches->iconSize().width() + 2 * margin + text + margin;
    const int right = std::min(row.left() + label, tvMatches->viewport()->width());
    return QPoint((row.left() + std::max(row.left(), right)) / 2, row.center().y());
}

bool TfTrawlixMain::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == tvMatches || watched == tvMatches->viewport()) && event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        // The menu key: the menu opens at the selected node's label (at the
        // tree's corner when none is selected), not at the middle of its
        // full-width row.
        const QModelIndex current = tvMatches->currentIndex();
        if (current.isValid()) {
            Guarded([&] { tvMatchesContextPopup(LabelCentre(current), true); }, this);
            return true;
        }
    }
    if (watched == Label5 && event->type() == QEvent::Shortcut) {
        QRadioButton* checked = rbCountSubMatches->isChecked() ? rbCountSubMatches
                                : rbCountMatches->isChecked()  ? rbCountMatches
                                                               : rbCountFiles;
        checked->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    if (watched == tvMatches) {
        switch (event->type()) {
            case QEvent::FocusIn: tvMatchesEnter(); break;
            case QEvent::FocusOut: {
                // A popup menu or another window taking the keyboard is no exit.
                const auto reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) tvMatchesExit();
                break;
            }
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(event);
                if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                    (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                    // Enter in the tree is its own: it runs the double-click
                    // action of the selected node and does not start a search.
                    Guarded([&] { tvMatchesKeyPress(QChar(13)); }, this);
                    return true;
                }
                if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                    (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
                    Guarded([&] { OpenAtLine(FModel->NodeOf(tvMatches->currentIndex())); }, this);
                    return true;
                }
                // Escape stops the selected search, as Abort does; on a
                // search that has ended it does nothing.
                if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                    Guarded([&] { AbortSelectedSearch(); }, this);
                    return true;
                }
                break;
            }
            default: break;
        }
    } else if (watched == tvMatches->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            const QModelIndex index = tvMatches->indexAt(mouse->position().toPoint());
            if (index.isValid()) {
                // The node's own action first, then the tree's: a node that
                // had children toggles; a file whose lines the double-click
                // just listed stays open on them.
                const bool hadChildren = FModel->rowCount(index) > 0;
                Guarded([&] { tvMatchesDblClick(); }, this);
                const QModelIndex still = tvMatches->indexAt(mouse->position().toPoint());
                if (hadChildren && still == index) tvMatches->setExpanded(index, !tvMatches->isExpanded(index));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace trawlix

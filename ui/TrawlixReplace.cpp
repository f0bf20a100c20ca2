// The replace dialog's controls and layout, and the replace command's last
// step. UI thread.
#include "ui/TrawlixReplace.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QHeaderView>
#include <QTextDocument>
#include <QTreeWidget>

#include "engine/base/Exception.h"
#include "results/ReplacePreview.h"
#include "results/TrawlixNodes.h"
#include "results/UndoJournal.h"
#include "ui/Application.h"
#include "ui/ReplaceProgressBox.h"
#include "ui/TrawlixMain.h"
#include "ui/VisibleText.h"

namespace trawlix {
namespace {

// The client area at the design size; the controls' design rectangles are
// measured in it.
constexpr int kDesignWidth = 505;
constexpr int kDesignHeight = 529;

// Replacing every file may take a while on a large search.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

}  // namespace

TfTrawlixReplace::TfTrawlixReplace(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fTrawlixReplace"));
    setWindowTitle(QStringLiteral("Replace"));
    QFont font(QStringLiteral("Verdana"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    setFont(font);
    // Anchored controls cannot shrink below nothing; this keeps the buttons
    // and a few lines of the memo in view.
    setMinimumSize(200, 120);
    resize(kDesignWidth, kDesignHeight);

    lblPattern = new QLabel(this);
    lblPattern->setObjectName(QStringLiteral("lblPattern"));
    // An expression is shown as typed, never as markup.
    lblPattern->setTextFormat(Qt::PlainText);
    lblPattern->setWordWrap(false);
    lblPattern->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    txtReplaceWith = new QPlainTextEdit(this);
    txtReplaceWith->setObjectName(QStringLiteral("txtReplaceWith"));
    txtReplaceWith->setAccessibleName(QStringLiteral("Replace with"));
    txtReplaceWith->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtReplaceWith->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtReplaceWith->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtReplaceWith->setTabChangesFocus(false);
    txtReplaceWith->installEventFilter(this);

    lblPreview = new QLabel(this);
    lblPreview->setObjectName(QStringLiteral("lblPreview"));
    lblPreview->setTextFormat(Qt::PlainText);
    lblPreview->setWordWrap(false);

    tvPreview = new QTreeWidget(this);
    tvPreview->setObjectName(QStringLiteral("tvPreview"));
    tvPreview->setAccessibleName(QStringLiteral("Changed lines"));
    tvPreview->setColumnCount(3);
    tvPreview->setHeaderLabels({QStringLiteral("Line"), QStringLiteral("Before"), QStringLiteral("After")});
    tvPreview->setRootIsDecorated(false);
    tvPreview->setUniformRowHeights(true);
    tvPreview->setSelectionMode(QAbstractItemView::SingleSelection);
    tvPreview->header()->setStretchLastSection(true);
    tvPreview->setColumnWidth(0, 120);
    tvPreview->setColumnWidth(1, 180);

    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    // Escape and the window's close button reject the dialog as well.
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(txtReplaceWith, btnOk);
    setTabOrder(btnOk, btnCancel);
    setTabOrder(btnCancel, tvPreview);

    connect(txtReplaceWith, &QPlainTextEdit::textChanged, this, [this] {
        if (isVisible()) StartPreview();
    });

    // The memo keeps its size; the list of changed lines takes what the
    // dialog grows by.
    FAnchored = {
        {lblPattern, QRect(8, 8, 491, 14), true, false, true, true},
        {txtReplaceWith, QRect(8, 32, 489, 297), true, false, true, true},
        {lblPreview, QRect(8, 336, 489, 14), true, false, true, true},
        {tvPreview, QRect(8, 354, 489, 134), true, true, true, true},
        {btnOk, QRect(312, 496, 89, 25), true, true, false, false},
        {btnCancel, QRect(408, 496, 89, 25), true, true, false, false},
    };
    for (const TAnchored& a : FAnchored) a.Control->setGeometry(a.Design);
}

QString TfTrawlixReplace::ReplaceWith() const {
    // The raw text keeps every character as typed (plain text would turn a
    // no-break space into a space); each paragraph or line break the user
    // typed becomes the platform's line break.
    QString text = txtReplaceWith->document()->toRawText();
#ifdef Q_OS_WIN
    const QString lineBreak = QStringLiteral("\r\n");
#else
    const QString lineBreak = QStringLiteral("\n");
#endif
    text.replace(QChar::ParagraphSeparator, lineBreak);
    text.replace(QChar::LineSeparator, lineBreak);
    return text;
}

void TfTrawlixReplace::setVisible(bool visible) {
    if (visible && !isVisible()) {
        QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            // A native window knows its frame, which centring must include.
            if (!windowHandle()) create();
            const QRect area = screen->availableGeometry();
            const QSize outer = frameGeometry().size();
            move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
        }
        txtReplaceWith->setFocus();
    }
    QDialog::setVisible(visible);
    // Showing gives the focus to the first control in the tab chain that
    // takes it; the memo is where the user types.
    if (visible) txtReplaceWith->setFocus();
}

bool TfTrawlixReplace::eventFilter(QObject* watched, QEvent* event) {
    // Tab and Enter type into the memo; with Ctrl they do what they do in
    // other multi-line dialogs: Ctrl+Enter is OK, Ctrl+Tab (Ctrl+Shift+Tab)
    // moves on to the next (previous) control.
    if (watched == txtReplaceWith && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::ControlModifier) {
            btnOk->click();
            return true;
        }
        if (key->key() == Qt::Key_Tab && mods == Qt::ControlModifier) {
            focusNextChild();
            return true;
        }
        if (key->key() == Qt::Key_Backtab && (mods == (Qt::ControlModifier | Qt::ShiftModifier))) {
            focusPreviousChild();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfTrawlixReplace::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int dw = width() - kDesignWidth;
    const int dh = height() - kDesignHeight;
    for (const TAnchored& a : FAnchored) {
        QRect r = a.Design;
        if (a.Right && a.Left) r.setWidth(r.width() + dw);
        else if (a.Right) r.moveLeft(r.left() + dw);
        if (a.Bottom && a.Top) r.setHeight(r.height() + dh);
        else if (a.Bottom) r.moveTop(r.top() + dh);
        a.Control->setGeometry(r);
    }
}

TfTrawlixReplace::~TfTrawlixReplace() {
    StopPreview();
    FRetired.clear();
}

void TfTrawlixReplace::SetPreviewSource(std::vector<std::u16string> files,
                                        std::shared_ptr<const TCompiledSearch> search) {
    FPreviewFiles = std::move(files);
    FPreviewSearch = std::move(search);
    FHasPreviewSource = true;
}

void TfTrawlixReplace::StopPreview() {
    ++FGeneration;
    if (FPreview) {
        FPreview->Stop();
        FRetired.push_back(std::move(FPreview));
    }
    // Those that have left off go; the others are waited for later, never
    // here, so that typing never waits for a file being read.
    std::erase_if(FRetired, [](const std::unique_ptr<TReplacePreview>& p) { return p->Finished(); });
}

void TfTrawlixReplace::StartPreview() {
    StopPreview();
    tvPreview->clear();
    FShownLines = 0;
    if (!FHasPreviewSource) {
        lblPreview->clear();
        return;
    }
    lblPreview->setText(QStringLiteral("Reading the files..."));
    const uint64_t generation = FGeneration;
    FPreview = std::make_unique<TReplacePreview>(
        FPreviewFiles, FPreviewSearch, ReplaceWith().toStdU16String(), kPreviewLines, [this, generation] {
            // On the preview's thread: the dialog outlives it (it waits for
            // every preview before it goes), and a call still queued when it
            // goes is dropped with it.
            QMetaObject::invokeMethod(this, [this, generation] { ShowPreview(generation); }, Qt::QueuedConnection);
        });
}

void TfTrawlixReplace::ShowPreview(uint64_t generation) {
    if (generation != FGeneration || !FPreview) return;
    const TPreviewSnapshot s = FPreview->Snapshot();
    QString text;
    if (!s.Error.empty()) {
        text = QString::fromStdU16String(s.Error);
    } else {
        text = QStringLiteral("%1 match(es) in %2 file(s) will change").arg(s.Matches).arg(s.Files);
        if (!s.Done) text += QStringLiteral(" so far (%1 of %2 files read)").arg(s.FilesRead).arg(s.FilesTotal);
        if (s.FilesFailed > 0) text += QStringLiteral("; %1 file(s) could not be read").arg(s.FilesFailed);
    }
    lblPreview->setText(VisibleText(text));
    QList<QTreeWidgetItem*> items;
    for (size_t i = static_cast<size_t>(FShownLines); i < s.Lines.size(); ++i) {
        const TPreviewLine& l = s.Lines[i];
        const QString path = QString::fromStdU16String(l.Path);
        auto* item = new QTreeWidgetItem(QStringList{path.mid(path.lastIndexOf(u'/') + 1) + u':' + QString::number(l.Line),
                                                     VisibleText(QString::fromStdU16String(l.Before)),
                                                     VisibleText(QString::fromStdU16String(l.After))});
        item->setToolTip(0, path);
        items << item;
    }
    FShownLines = static_cast<int>(s.Lines.size());
    if (!items.isEmpty()) tvPreview->addTopLevelItems(items);
}

void TfTrawlixReplace::done(int result) {
    StopPreview();
    QDialog::done(result);
}

bool TfTrawlixReplace::Ask(const std::u16string& pattern, std::u16string& replaceWith) {
    lblPattern->setText(QString::fromStdU16String(pattern));
    StartPreview();
    const int result = exec();
    StopPreview();
    FHasPreviewSource = false;
    FPreviewFiles.clear();
    if (result != QDialog::Accepted) return false;
    replaceWith = ReplaceWith().toStdU16String();
    return true;
}

QString ReplaceSummary(int64_t changed, const std::vector<TUntouchedFile>& untouched, bool stopped) {
    QString text = stopped ? QStringLiteral("Replace stopped, %1 file(s) changed.").arg(changed)
                           : QStringLiteral("Performed replace, %1 file(s) changed.").arg(changed);
    if (!untouched.empty()) text += u'\n';
    for (const TUntouchedFile& file : untouched)
        text += u'\n' + QString::fromStdU16String(file.Path) + QStringLiteral(": ") +
                QString::fromStdU16String(file.Reason);
    return text;
}

void ReplaceAndReport(QWidget* owner, TTrawlixerNode& root, const std::u16string& replaceWith) {
    // The dialog was modal, so the window took no command meanwhile; the
    // check is cheap enough to make sure.
    if (root.IsFinding()) throw Exception(std::u16string(u"Matching job is still running. Wait for it to complete first."));
    std::vector<TUntouchedFile> untouched;
    int64_t changed = 0;
    bool stopped = false;
    {
        // A journal that cannot be begun stops the command before any file.
        const std::unique_ptr<TUndoJournal> journal = TUndoJournal::Begin(UndoFolderPath(), root.RootPath());
        TReplaceProgressBox box(owner);
        changed = root.ReplaceAll(
            replaceWith, &untouched, nullptr, [&box] { return box.Stop(); }, journal.get(),
            [&box](int64_t settled, int64_t total) { box.Progress(settled, total); });
        stopped = box.Stopped();
    }
    // What was written before a stop stays written, and the journal holds it.
    const QString summary = ReplaceSummary(changed, untouched, stopped);
    // Nothing written, nothing to undo.
    if (changed == 0) {
        MessageBoxes().Information(owner, QStringLiteral("Trawlix"), summary);
        return;
    }
    if (MessageBoxes().InformationOrUndo(owner, QStringLiteral("Trawlix"), summary)) UndoAndReport(owner);
}

QString UndoSummary(const TUndoOutcome& undone) {
    QString text = QStringLiteral("Undid replace, %1 file(s) restored.").arg(undone.Restored.size());
    if (!undone.Untouched.empty())
        text += QStringLiteral("\n\nLeft untouched, %1 file(s):").arg(undone.Untouched.size());
    for (const TUntouchedFile& file : undone.Untouched)
        text += u'\n' + QString::fromStdU16String(file.Path) + QStringLiteral(": ") +
                QString::fromStdU16String(file.Reason);
    if (!undone.KeptJournal.empty())
        text += QStringLiteral("\n\nThe journal is kept in ") + QString::fromStdU16String(undone.KeptJournal);
    return text;
}

void UndoAndReport(QWidget* owner) {
    TUndoOutcome undone;
    {
        TWaitCursor wait;
        undone = UndoLastReplace(UndoFolderPath());
    }
    MessageBoxes().Information(owner, QStringLiteral("Trawlix"), UndoSummary(undone));
}

void ConnectReplaceDialog(TfTrawlixMain& main, TfTrawlixReplace& dialog) {
    main.AskReplacement = [&dialog](const std::u16string& pattern, std::u16string& with) {
        return dialog.Ask(pattern, with);
    };
    main.BeforeAskReplacement = [&dialog](TTrawlixerNode& root) {
        dialog.SetPreviewSource(TReplacePreview::FilesOf(root), root.Search());
    };
}

}  // namespace trawlix

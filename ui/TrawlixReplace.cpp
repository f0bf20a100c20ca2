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
#include <QTextDocument>

#include "engine/base/Exception.h"
#include "results/TrawlixNodes.h"
#include "ui/Application.h"
#include "ui/TrawlixMain.h"

namespace trawlix {
namespace {

// The client area at the design size; the controls' design rectangles are
// measured in it.
constexpr int kDesignWidth = 505;
constexpr int kDesignHeight = 369;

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

    FAnchored = {
        {lblPattern, QRect(8, 8, 491, 14), true, false, true, true},
        {txtReplaceWith, QRect(8, 32, 489, 297), true, true, true, true},
        {btnOk, QRect(312, 336, 89, 25), true, true, false, false},
        {btnCancel, QRect(408, 336, 89, 25), true, true, false, false},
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

bool TfTrawlixReplace::Ask(const std::u16string& pattern, std::u16string& replaceWith) {
    lblPattern->setText(QString::fromStdU16String(pattern));
    if (exec() != QDialog::Accepted) return false;
    replaceWith = ReplaceWith().toStdU16String();
    return true;
}

QString ReplaceSummary(int32_t changed, const std::vector<TUntouchedFile>& untouched) {
    QString text = QStringLiteral("Performed replace, %1 file(s) changed.").arg(changed);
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
    int32_t changed = 0;
    {
        TWaitCursor wait;
        changed = root.ReplaceAll(replaceWith, &untouched);
    }
    MessageBoxes().Information(owner, QStringLiteral("Trawlix"), ReplaceSummary(changed, untouched));
}

void ConnectReplaceDialog(TfTrawlixMain& main, TfTrawlixReplace& dialog) {
    main.AskReplacement = [&dialog](const std::u16string& pattern, std::u16string& with) {
        return dialog.Ask(pattern, with);
    };
}

}  // namespace trawlix

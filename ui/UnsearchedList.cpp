// The unsearched entries' list dialog. UI thread.
#include "ui/UnsearchedList.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Application.h"
#include "ui/ClipboardData.h"
#include "ui/VisibleText.h"

namespace trawlix {

// Keeps two texts of the same entries. The constructor builds the raw one once into FText, which
// the copy button puts on the clipboard, and a display one that only the text box holds. The
// entries themselves are not kept, so later changes to the vector do not reach an open dialog.
std::u16string TfUnsearched::ListText(const std::vector<TSkippedEntry>& entries) {
    std::u16string text;
    for (const TSkippedEntry& e : entries) text += e.Path + u": " + e.Reason + u"\n";
    return text;
}

TfUnsearched::TfUnsearched(const std::vector<TSkippedEntry>& entries, QWidget* parent)
    : QDialog(parent), FText(ListText(entries)) {
    setObjectName(QStringLiteral("fUnsearched"));
    setWindowTitle(ApplicationTitle());
    txtEntries = new QPlainTextEdit(this);
    txtEntries->setObjectName(QStringLiteral("txtEntries"));
    txtEntries->setAccessibleName(QStringLiteral("Entries that could not be searched"));
    txtEntries->setReadOnly(true);
    // Comes after setReadOnly, which sets interaction flags of its own and would replace these.
    txtEntries->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    txtEntries->setLineWrapMode(QPlainTextEdit::NoWrap);
    // One entry a line even when a name holds a line break.
    QString shown;
    // The line break is added after VisibleText, which would otherwise turn it into U+240A too and
    // run all entries together. A selection copied from the box carries these symbols, unlike the
    // button's text.
    for (const TSkippedEntry& e : entries)
        shown += VisibleText(QString::fromStdU16String(e.Path + u": " + e.Reason)) + QLatin1Char('\n');
    txtEntries->setPlainText(shown);

    btnCopy = new QPushButton(QStringLiteral("&Copy"), this);
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    // Keeps Enter on Close even while Copy has the focus.
    btnCopy->setAutoDefault(false);
    // The paths as their bytes, so that each names its file.
    connect(btnCopy, &QPushButton::clicked, this,
            [this] { Guarded([&] { QGuiApplication::clipboard()->setMimeData(TextMimeData(FText)); }, this); });
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCopy);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(txtEntries);
    layout->addLayout(buttons);
    resize(640, 320);
}

}  // namespace trawlix

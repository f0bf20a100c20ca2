// The progress box of one replace in the window. UI thread.
#include "ui/ReplaceProgressBox.h"

#include <QCoreApplication>
#include <QPushButton>

#include <algorithm>
#include <climits>

namespace trawlix {

TReplaceProgressSeam& ReplaceProgressSeam() {
    static TReplaceProgressSeam seam;
    return seam;
}

TReplaceProgressBox::TReplaceProgressBox(QWidget* owner)
    : FBox(QStringLiteral("Checking the files..."), QString(), 0, 0, owner) {
    FBox.setWindowTitle(QStringLiteral("Trawlix"));
    FBox.setWindowModality(Qt::WindowModal);
    // Shown and hidden here, never by the box's own timer, and a cancel does
    // not hide it.
    FBox.setAutoReset(false);
    FBox.setAutoClose(false);
    FBox.setMinimumDuration(INT_MAX);
    FCancel = new QPushButton(QStringLiteral("Cancel"), &FBox);
    FCancel->setObjectName(QStringLiteral("btnCancel"));
    FBox.setCancelButton(FCancel);
    // The box ties its signal to its own cancel, which hides and resets it
    // (by name, so only a disconnect by name undoes it).
    const bool untied = QObject::disconnect(&FBox, SIGNAL(canceled()), &FBox, SLOT(cancel()));
    if (!untied) qWarning("TReplaceProgressBox: the progress box's cancel stays tied");
    QObject::connect(&FBox, &QProgressDialog::canceled, &FBox, [this] { FCanceled = true; });
    FBox.reset();
    FBox.hide();
    FClock.start();
}

void TReplaceProgressBox::Progress(int64_t settled, int64_t total) {
    if (total != FTotal) {
        FTotal = total;
        if (!FStopped) FBox.setLabelText(QStringLiteral("Replacing in %1 file(s)...").arg(total));
        FBox.setMaximum(static_cast<int>(std::min<int64_t>(total, INT_MAX)));
    }
    FSettled = std::min(settled, total);
    ShowWhenDue();
    if (ReplaceProgressSeam().OnProgress) ReplaceProgressSeam().OnProgress(&FBox, settled, total);
}

bool TReplaceProgressBox::Stop() {
    if (FCanceled && !FStopped) {
        FStopped = true;
        FBox.setLabelText(QStringLiteral("Stopping: finishing the files in hand..."));
        FCancel->setEnabled(false);
    }
    ShowWhenDue();
    if (!FPumped.isValid() || FPumped.elapsed() >= kPumpMs) {
        if (FBox.isVisible()) FBox.setValue(static_cast<int>(std::min<int64_t>(FSettled, INT_MAX)));
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPumpMs);
        FPumped.start();
    }
    // Cancel pressed while the loop ran stops at once; the label follows at
    // the next question.
    return FStopped || FCanceled;
}

// Closed by its frame's button, it comes back for the rest.
void TReplaceProgressBox::ShowWhenDue() {
    if (!FBox.isVisible() && FClock.elapsed() >= ReplaceProgressSeam().ShowAfterMs) FBox.show();
}

}  // namespace trawlix

// The progress box of one replace in the window, and its test seam. The
// replace asks it on the UI thread, between files or while its workers write:
// each question runs the event loop a little, so that the window repaints and
// the box's Cancel is heard. UI thread only.
#pragma once

#include <QElapsedTimer>
#include <QProgressDialog>

#include <cstdint>
#include <functional>

class QPushButton;
class QWidget;

namespace trawlix {

// Window-modal to its owner, and shown only once the replace has lasted a
// moment, so that a short one flashes nothing. Cancel (its button, Escape,
// closing the box) leaves the box up, saying that the files in hand are
// being finished, until the replace returns and the box goes.
class TReplaceProgressBox {
public:
    explicit TReplaceProgressBox(QWidget* owner);
    TReplaceProgressBox(const TReplaceProgressBox&) = delete;
    TReplaceProgressBox& operator=(const TReplaceProgressBox&) = delete;

    // The replace's count of files done with, of total.
    void Progress(int64_t settled, int64_t total);
    // The replace's stop question: true once Cancel was pressed.
    bool Stop();
    bool Stopped() const { return FStopped || FCanceled; }

private:
    // The event loop runs at most this often, in slices at most this long.
    static constexpr int kPumpMs = 15;
    void ShowWhenDue();

    QProgressDialog FBox;
    QPushButton* FCancel;  // the box's
    QElapsedTimer FClock;
    QElapsedTimer FPumped;
    int64_t FTotal = -1;
    int64_t FSettled = 0;
    bool FCanceled = false;
    bool FStopped = false;
};

// The box shows once the replace has lasted ShowAfterMs; OnProgress, when
// set, is called with the box and the counts each time the replace tells
// them, so that tests act at a chosen moment.
struct TReplaceProgressSeam {
    int ShowAfterMs = 300;
    std::function<void(QProgressDialog* box, int64_t settled, int64_t total)> OnProgress;
};
TReplaceProgressSeam& ReplaceProgressSeam();

}  // namespace trawlix

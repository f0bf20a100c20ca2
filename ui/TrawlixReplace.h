// The replace dialog fTrawlixReplace and the replace command that uses it:
// the dialog asks for the text that replaces a search's expression in every
// file that the search found. It is made once with the main window and lives
// for the whole run, so the memo keeps its text from one use to the next.
// UI thread only.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace trawlix {

class TTrawlixerNode;
struct TUntouchedFile;

class TfTrawlixReplace : public QDialog {
    Q_OBJECT
public:
    explicit TfTrawlixReplace(QWidget* parent = nullptr);

    // The expression being replaced; one line, cut off at the right.
    QLabel* lblPattern;
    // The replacement; Tab and Enter type into it.
    QPlainTextEdit* txtReplaceWith;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    // The memo's whole text, its lines joined by the platform's line break.
    QString ReplaceWith() const;

    // Centres the dialog on its screen each time it shows.
    void setVisible(bool visible) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct TAnchored {
        QWidget* Control;
        QRect Design;
        bool Right;   // keeps its distance to the right edge
        bool Bottom;  // keeps its distance to the bottom edge
        bool Left;    // keeps its distance to the left edge
        bool Top;     // keeps its distance to the top edge
    };
    std::vector<TAnchored> FAnchored;
};

// The replace command on the search of root, after the window has found the
// root (the silent abort is the window's): refuses while its job runs, asks
// in dialog, replaces in every file found and tells how many were written,
// listing the files left untouched. Raises what ReplaceAll raises.
void ReplaceInSearch(QWidget* owner, TfTrawlixReplace& dialog, TTrawlixerNode& root);

// What the summary box of a replace run says: the count, then each file left
// untouched as "PATH: reason" a line. Past a screenful the text lists the
// first ones and the box's details hold them all.
struct TReplaceSummary {
    QString Text;
    QString Details;  // empty when the text lists every file
};
TReplaceSummary ReplaceSummary(int32_t changed, const std::vector<TUntouchedFile>& untouched);

}  // namespace trawlix

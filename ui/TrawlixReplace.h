// The replace dialog fTrawlixReplace and the replace command's last step:
// the dialog asks for the text that replaces a search's expression in every
// file that the search found. It is made once with the main window and lives
// for the whole run, so the memo keeps its text from one use to the next.
// UI thread only.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace trawlix {

class TTrawlixerNode;
class TfTrawlixMain;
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

    // Shows the dialog modally for pattern; true with the memo's text when
    // the user chose OK (Cancel, Escape and closing give false).
    bool Ask(const std::u16string& pattern, std::u16string& replaceWith);

    // Centres the dialog on its screen each time it shows.
    void setVisible(bool visible) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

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

// Makes the main window's Replace command ask for the replacement through
// dialog, as the program connects the two; dialog must outlive the window's
// use of it.
void ConnectReplaceDialog(TfTrawlixMain& main, TfTrawlixReplace& dialog);

// Replaces in every file of root's search with a wait cursor, then tells in
// an information box how many files were written and which were left
// untouched. The window has checked that root's job is not running and has
// asked for replaceWith. Raises what ReplaceAll raises; no box then.
void ReplaceAndReport(QWidget* owner, TTrawlixerNode& root, const std::u16string& replaceWith);

// The summary of a replace run: the count, then each file left untouched as
// "PATH: reason" a line.
QString ReplaceSummary(int32_t changed, const std::vector<TUntouchedFile>& untouched);

}  // namespace trawlix

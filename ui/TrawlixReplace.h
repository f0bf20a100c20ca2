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
#include <memory>
#include <string>
#include <vector>

#include "engine/search/CompiledSearch.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace trawlix {

class TReplacePreview;
class TTrawlixerNode;
class TfTrawlixMain;
struct TUntouchedFile;
struct TUndoOutcome;

class TfTrawlixReplace : public QDialog {
    Q_OBJECT
public:
    explicit TfTrawlixReplace(QWidget* parent = nullptr);
    // Stops the preview and waits for its thread, which leaves off within
    // one file.
    ~TfTrawlixReplace() override;

    // The expression being replaced; one line, cut off at the right.
    QLabel* lblPattern;
    // The replacement; Tab and Enter type into it.
    QPlainTextEdit* txtReplaceWith;
    // What the replacement in the memo would change: the counts, and the
    // first changed lines (file and line, before, after), worked out in
    // the background while the dialog shows and again whenever the memo
    // changes. OK is available all the while.
    QLabel* lblPreview;
    QTreeWidget* tvPreview;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    // The files and the expression that the next Ask previews; without them
    // the preview stays empty.
    void SetPreviewSource(std::vector<std::u16string> files, std::shared_ptr<const TCompiledSearch> search);
    // The changed lines listed at most.
    static constexpr size_t kPreviewLines = 200;

    // The memo's whole text, its lines joined by the platform's line break.
    QString ReplaceWith() const;

    // Shows the dialog modally for pattern; true with the memo's text when
    // the user chose OK (Cancel, Escape and closing give false).
    bool Ask(const std::u16string& pattern, std::u16string& replaceWith);

    // Centres the dialog on its screen each time it shows.
    void setVisible(bool visible) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;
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

    void StartPreview();
    void StopPreview();
    void ShowPreview(uint64_t generation);

    std::vector<std::u16string> FPreviewFiles;
    std::shared_ptr<const TCompiledSearch> FPreviewSearch;
    bool FHasPreviewSource = false;
    // The preview of the memo's text now, and those stopped that may still
    // be leaving off; each is told apart by its generation.
    std::unique_ptr<TReplacePreview> FPreview;
    std::vector<std::unique_ptr<TReplacePreview>> FRetired;
    uint64_t FGeneration = 0;
    int FShownLines = 0;
};

// Makes the main window's Replace command ask for the replacement through
// dialog, as the program connects the two; dialog must outlive the window's
// use of it.
// The dialog previews the files of the search being replaced.
void ConnectReplaceDialog(TfTrawlixMain& main, TfTrawlixReplace& dialog);

// Replaces in every file of root's search, then tells in an information box
// how many files were written and which were left untouched. A replace that
// lasts shows a progress box, modal to owner, whose Cancel stops it after
// the files in hand (the box tells so); the event loop runs meanwhile, so
// owner must refuse its commands and its closing until this returns. The window has checked that root's job is not running and has
// asked for replaceWith. The originals go into an undo journal first (one
// that cannot be begun raises before any file is written), and the box
// offers Undo when files were written. Raises what ReplaceAll raises; no box
// then.
void ReplaceAndReport(QWidget* owner, TTrawlixerNode& root, const std::u16string& replaceWith);

// Undoes the last replace (every search's, this program's or another's) with
// a wait cursor and tells in an information box which files were restored and
// which were left as they are. Raises what UndoLastReplace raises.
void UndoAndReport(QWidget* owner);
QString UndoSummary(const TUndoOutcome& undone);

// The summary of a replace run: the count (and whether it was stopped), then
// each file left untouched as "PATH: reason" a line.
QString ReplaceSummary(int64_t changed, const std::vector<TUntouchedFile>& untouched, bool stopped = false);


}  // namespace trawlix

// The progress of a running search on one self-overwriting line of a
// terminal. Redrawn at most every 50 ms: a search reports every folder, and a
// terminal that draws each of them slows the search down. The loop's thread.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace trawlix {

class TProgressLine {
public:
    TProgressLine(std::ostream& err, bool enabled, int columns)
        : FErr(err), FEnabled(enabled), FColumns(columns > 1 ? columns : 80) {}
    ~TProgressLine() { Clear(); }
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    bool Enabled() const { return FEnabled; }
    void Show(const std::u16string& text);
    // Show would draw the line now: it is enabled and the last drawing lies
    // 50 ms or more behind. Output held back for the terminal goes out first.
    bool WouldDraw() const;
    // Clears the line, so that a message or the end leaves no trace of it.
    void Clear();

private:
    std::string Fit(const std::u16string& text) const;

    std::ostream& FErr;
    bool FEnabled;
    int FColumns;
    bool FShown = false;
    std::optional<std::chrono::steady_clock::time_point> FLast;
};

}  // namespace trawlix

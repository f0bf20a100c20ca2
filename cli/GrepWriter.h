// The grep form: one line of output for each matching line of a file,
// PATH:LINE:TEXT (with the column, PATH:LINE:COLUMN:TEXT), the line as it is
// in the file, written in the order the search reports the files; painted
// on request. The
// matching lines are the ones the file's node lists, by the same rule.
//
// Listing a file means reading and matching it once more, which on the loop's
// thread alone would hold the search up; so a few threads of the writer's own
// list the files, each with its own expression object, while FileFound and
// SearchEnded (on the loop's thread) write the listings that are ready, in
// order. At most kMaxPending files wait to be written: a slow reader of the
// output slows the search instead of filling memory.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "cli/OutputWriter.h"
#include "engine/regex/RegExp.h"
#include "engine/search/CompiledSearch.h"

namespace trawlix {

class TGrepWriter : public TOutputWriter {
public:
    // With colour, the parts of each line are painted as Colour.h says.
    TGrepWriter(std::ostream& out, bool column, bool colour = false) : FOut(out), FColumn(column), FColour(colour) {}
    ~TGrepWriter() override;
    TGrepWriter(const TGrepWriter&) = delete;
    TGrepWriter& operator=(const TGrepWriter&) = delete;

    void FileFound(const TTrawlixerNode& root, const std::u16string& path, std::span<const int32_t> vals) override;
    bool Ready() override;
    void SearchEnded(TTrawlixerNode& root) override;

    static constexpr size_t kMaxPending = 256;

private:
    struct TListing {
        explicit TListing(std::u16string path) : Path(std::move(path)) {}
        const std::u16string Path;
        // Written by the thread that lists the file, read once Done is set.
        std::string Out;
        std::u16string Error;
        bool Done = false;  // guarded by FMutex
    };

    void StartListers(const TTrawlixerNode& root);
    void ListerBody();
    // The file's output lines into listing, or its error.
    void List(TListing& listing, IRegExp2& regExp) const;
    // Writes the listings at the front that are done; with wait, waits for
    // them until no more than keep are left.
    void WriteReady(bool wait, size_t keep);

    std::ostream& FOut;
    const bool FColumn;
    const bool FColour;
    // The search, taken at its first file, before any lister starts.
    std::shared_ptr<const TCompiledSearch> FSearch;
    bool FStarted = false;
    // Listing on the loop's thread where no lister could be started.
    std::unique_ptr<IRegExp2> FOwnRegExp;

    std::mutex FMutex;
    std::condition_variable FWork;  // a file to list, or stopping
    std::condition_variable FDone;  // a listing is done
    std::deque<std::shared_ptr<TListing>> FToList;  // guarded by FMutex
    bool FStopping = false;                         // guarded by FMutex
    std::deque<std::shared_ptr<TListing>> FPending; // output order; loop's thread only
    std::vector<std::thread> FListers;
};

}  // namespace trawlix

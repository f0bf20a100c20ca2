// The output forms of trawlix-find, each a small writer: the tree (written
// once the search has ended), and the paths, the counts and the grep form
// (each file written as the search reports it). The loop's thread, which plays
// the UI thread for the search.
#pragma once

#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "cli/Options.h"

namespace trawlix {

class TTrawlixerNode;

class TOutputWriter {
public:
    virtual ~TOutputWriter() = default;
    // A matching file, in the order the search reports them; a streaming form
    // writes it now. Raises trawlix::Exception when the file's output cannot
    // be made.
    virtual void FileFound(const TTrawlixerNode& root, const std::u16string& path, std::span<const int32_t> vals) {
        (void)root, (void)path, (void)vals;
    }
    // The search waits for something: a form that makes a file's output
    // ahead (on threads of its own) puts into the stream what is ready now,
    // without waiting, and says whether it put anything. Raises as FileFound
    // does.
    virtual bool Ready() { return false; }
    // The search has ended by itself and its tree is complete; a form that
    // waits for the tree writes it now. Raises as FileFound does.
    virtual void SearchEnded(TTrawlixerNode& root) { (void)root; }
};

// The writer for the options' form, writing to out; with colour, --grep and
// --lines paint their lines.
std::unique_ptr<TOutputWriter> MakeOutputWriter(const TOptions& options, std::ostream& out, bool colour = false);

}  // namespace trawlix

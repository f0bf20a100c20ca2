// trawlix-find, the command-line front end: reads the command line as the
// window does, runs one search to its end on an event loop of its own, and
// prints the result tree, the file paths or the counts, optionally opening
// every file into its matching lines or replacing in all files found.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace trawlix {

// Runs trawlix-find with args (without the program's own path). Output goes
// to out, messages and the progress line to err. With errIsTerminal, err shows
// the search's progress on one line of at most errColumns columns, cleared at
// the end. outIsTerminal tells --color=auto whether out is a terminal.
// Returns the exit status: 0 when at least one file matched, 1 when
// none did, 2 on an error. A write to out that fails with EPIPE (the reader
// went away) stops the output without a message and keeps the status that the
// search earned; any other write failure is an error.
// Runs on the calling thread, which plays the UI thread for the search; it
// terminates every search job before it returns.
int RunTrawlixFind(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool errIsTerminal = false, int errColumns = 80, bool outIsTerminal = false);

}  // namespace trawlix

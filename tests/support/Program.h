// Runs a built program as a child process, its standard output and error
// read through pipes, for the suites that look at what only a process shows
// (the output's bytes as a process writes them, a reader that is gone, the
// exit status). On POSIX systems by fork and exec, on Windows by
// CreateProcessW with a command line quoted as the C runtime splits it.
// Test thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace trawlix::test {

struct TProcessResult {
    bool Exited = false;  // ended by itself, not killed by a signal
    int Status = -1;      // its exit status when it did
    int Signal = 0;       // the signal that killed it (POSIX only)
    std::string Out, Err;
};

// Runs program with args (without the program's own path). stdout's reader
// is gone before the program writes when closeOut; SIGPIPE is at its default
// in the child. The program's path may use "/" on Windows too. While it
// runs, during(its process id) may act on it; on Windows the child then has
// a process group of its own, so that Ctrl+Break can be sent to it alone
// (InterruptProgram).
TProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args, bool closeOut = false,
                          const std::function<void(int pid)>& during = nullptr);

// What a user's interrupt does to a program that during was given: SIGTERM on
// POSIX systems, Ctrl+Break on Windows (which needs a console that the test
// shares with it: false when there is none to be had).
bool InterruptProgram(int pid);

// Whether program is there to be run.
bool CanRunProgram(const std::string& program);

}  // namespace trawlix::test

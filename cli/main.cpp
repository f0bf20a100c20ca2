// trawlix-find's entry: the locale, SIGPIPE, the terminal, and the run.
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "cli/FdOutput.h"
#include "cli/TrawlixFind.h"
#include "engine/search/Trawlixer.h"

namespace {

int TerminalColumns(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // A reader that goes away is seen as EPIPE on write and ends the output
    // quietly, rather than killing the program halfway through a replace.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit a write fails with EFBIG, which a replace reports
    // and survives with the old content, instead of the process being killed.
    std::signal(SIGXFSZ, SIG_IGN);

    const bool errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    trawlix::TFdOutputBuf outBuf(STDOUT_FILENO);
    std::ostream out(&outBuf);
    int status = trawlix::RunTrawlixFind(std::vector<std::string>(argv + 1, argv + argc), out, std::cerr, errIsTerminal,
                                         errIsTerminal ? TerminalColumns(STDERR_FILENO) : 80);
    out.flush();
    trawlix::TTrawlixer::TerminateAll();
    return status;
}

// trawlix-find's entry: the locale, SIGPIPE, the terminal, and the run. On
// Windows: wmain, with the arguments as UTF-16, and the console.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <ostream>

#include "cli/FdOutput.h"
#include "cli/TrawlixFind.h"
#include "engine/base/Utf.h"
#include "engine/search/Trawlixer.h"

namespace {

#ifdef _WIN32
// The columns of the console window that stderr writes to, or 0 when stderr
// is no console (the NUL device, which _isatty takes for one, included). The
// progress line moves the cursor by the terminal's escape sequences, which a
// console honours once asked to.
int ConsoleColumns() {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode)) return 0;
    if (!::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(err, &info)) return 80;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

// Whether stdout is a console that shows the terminal's colour sequences:
// asked to honour them, as the progress line's console is. A console that
// cannot (before Windows 10) would print them as text, so it gets none.
bool ConsoleShowsColour() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode)) return false;
    return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Text goes out in UTF-8 (paths in their lossless form); a console is told
// so for the run and given its own code page back at the end.
class TConsoleUtf8 {
public:
    TConsoleUtf8() : FOld(::GetConsoleOutputCP()) {
        if (FOld != 0 && FOld != CP_UTF8) ::SetConsoleOutputCP(CP_UTF8);
    }
    ~TConsoleUtf8() {
        if (FOld != 0 && FOld != CP_UTF8) ::SetConsoleOutputCP(FOld);
    }
    TConsoleUtf8(const TConsoleUtf8&) = delete;
    TConsoleUtf8& operator=(const TConsoleUtf8&) = delete;

private:
    UINT FOld;
};
#else
int TerminalColumns(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}
#endif

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::setlocale(LC_ALL, "");
    // Bytes as they are: the C library would turn each LF of a file's line
    // into CR LF, and the output would no longer be the file's text; the
    // messages end their lines in LF alone as on every other system.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const TConsoleUtf8 console;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::u16string_view arg(reinterpret_cast<const char16_t*>(argv[i]), std::wcslen(argv[i]));
        args.push_back(trawlix::EncodePath(arg));
    }
    const int columns = ConsoleColumns();
    const bool errIsTerminal = columns > 0;
    trawlix::TFdOutputBuf outBuf(_fileno(stdout));
    std::ostream out(&outBuf);
    int status = trawlix::RunTrawlixFind(args, out, std::cerr, errIsTerminal, errIsTerminal ? columns : 80,
                                         ConsoleShowsColour());
    out.flush();
    std::cerr.flush();
    trawlix::TTrawlixer::TerminateAll();
    return status;
}
#else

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
                                         errIsTerminal ? TerminalColumns(STDERR_FILENO) : 80,
                                         ::isatty(STDOUT_FILENO) == 1);
    out.flush();
    trawlix::TTrawlixer::TerminateAll();
    return status;
}
#endif

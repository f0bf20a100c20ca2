// RunProgram. Test thread (and, on Windows, one reading thread per run).
#include "support/Program.h"

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#endif

#include "engine/base/Utf.h"

namespace trawlix::test {

#ifdef _WIN32
namespace {

std::wstring Wide(const std::string& narrow) {
    const std::u16string wide = DecodePath(narrow);
    return std::wstring(wide.begin(), wide.end());
}

// One argument as the C runtime's command-line splitting gives it back:
// quoted, a quotation mark escaped, and the backslashes before a quotation
// mark (also the closing one) doubled.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

void Drain(HANDLE h, std::string& to) {
    char buf[4096];
    for (DWORD n = 0; ::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0;) to.append(buf, n);
    ::CloseHandle(h);
}

}  // namespace

TProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args, bool closeOut,
                          const std::function<void(int pid)>& during) {
    TProcessResult result;
    std::wstring path = Wide(program);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    std::wstring line;
    AppendQuoted(line, path);
    for (const std::string& a : args) {
        line += L' ';
        AppendQuoted(line, Wide(a));
    }

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) return result;
    if (!::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        ::CloseHandle(outRead);
        ::CloseHandle(outWrite);
        return result;
    }
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    if (closeOut) {
        ::CloseHandle(outRead);
        outRead = nullptr;
    }
    HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                                          during ? CREATE_NEW_PROCESS_GROUP : 0, nullptr, nullptr, &startup, &process);
    // The child holds its own copies; the reads end when it has gone.
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
    if (!started) {
        if (outRead) ::CloseHandle(outRead);
        ::CloseHandle(errRead);
        return result;
    }
    std::thread out, err([&] { Drain(errRead, result.Err); });
    if (outRead) out = std::thread([&] { Drain(outRead, result.Out); });
    if (during) during(static_cast<int>(process.dwProcessId));
    err.join();
    if (out.joinable()) out.join();
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process.hProcess, &code)) {
        result.Exited = true;
        result.Status = static_cast<int>(code);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return result;
}

bool InterruptProgram(int pid) {
    // A test run without a console gets one of its own, which the child then
    // shares (its output still goes to the pipes).
    if (!::GetConsoleWindow() && !::AllocConsole()) return false;
    return ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid)) != 0;
}

bool CanRunProgram(const std::string& program) {
    std::wstring path = Wide(program);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

#else

TProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args, bool closeOut,
                          const std::function<void(int pid)>& during) {
    TProcessResult result;
    // Everything the child needs is made before the fork: after it, the child
    // may only make async-signal-safe calls.
    std::string path = program;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    argv.push_back(path.data());
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (pipe(out) != 0) return result;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    if (closeOut) {
        close(out[0]);
        out[0] = -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (out[0] >= 0) close(out[0]);
        close(err[0]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    auto drain = [](int fd, std::string& to) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) to.append(buf, static_cast<size_t>(n));
        close(fd);
    };
    // The output is small; the pipes are read after the program ends, or
    // meanwhile on a thread when the caller acts on it.
    std::thread reader([&] {
        if (out[0] >= 0) drain(out[0], result.Out);
        drain(err[0], result.Err);
    });
    if (during && pid > 0) during(pid);
    reader.join();
    if (pid < 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.Exited = WIFEXITED(status);
    result.Status = result.Exited ? WEXITSTATUS(status) : -1;
    result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

bool InterruptProgram(int pid) { return kill(pid, SIGTERM) == 0; }

bool CanRunProgram(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

#endif

}  // namespace trawlix::test

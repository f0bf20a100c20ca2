// What a replace promises, seen from outside on the real program: another
// user's file stays that user's and keeps its inode, files that cannot be
// written are left and listed, a disk that fills up part-way leaves the rest
// untouched and names what was changed, an interrupted replace leaves no
// temporary file, and a locale charset that reorders bytes on encoding does
// not reorder the bytes outside a match. Unprivileged runs go through
// setpriv as a user of their own, since the suite may run as root. On
// Windows the program's own part of it runs (a file the expression cannot be
// carried out on, an interrupt by Ctrl+Break); other users, ACLs, file-size
// limits and locales are what Linux has.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Program.h"
#include "support/TempDir.h"

using namespace trawlix::test;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the file at path has been replaced since before was taken (an
// empty before: now), looked at without opening it: on Windows an open
// handle, even one that shares everything, may stand in a rename's way.
#ifdef _WIN32
std::string Look(const std::string& path) {
    const std::wstring wide(path.begin(), path.end());  // the fixture's paths are ASCII
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return {};
    return std::to_string(data.ftLastWriteTime.dwHighDateTime) + "." + std::to_string(data.ftLastWriteTime.dwLowDateTime);
}
#else
std::string Look(const std::string& path) { return ReadBytes(path); }
#endif

class ReplaceIntegrityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CanRunProgram(TRAWLIX_FIND_PROGRAM)) << "build trawlix-find first: " << TRAWLIX_FIND_PROGRAM;
    }
    TempDir Dir;
};

TEST_F(ReplaceIntegrityTest, AnExpressionThatCannotBeCarriedOutNamesTheFile) {
    // The search finds the first match at once; the replace must go through
    // the whole file, where every run of a's backtracks without end.
    std::string hostile = "ab\n";
    for (int i = 0; i < 200; ++i) hostile += std::string(45, 'a') + "!";
    hostile += "b\n";
    Dir.Write("hostile.txt", hostile);
    TProcessResult r = RunProgram(TRAWLIX_FIND_PROGRAM, {"--replace=x", "/r", Dir.Path(), "(a+)+b"});
    EXPECT_TRUE(r.Exited);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "trawlix-find: match limit exceeded in file \"" + (Dir / "hostile.txt") +
                         "\". 0 file(s) had already been changed\n");
    EXPECT_TRUE(ReadBytes(Dir / "hostile.txt") == hostile);
    EXPECT_EQ(Names(Dir.Path()), (std::vector<std::string>{"hostile.txt"}));
}

TEST_F(ReplaceIntegrityTest, InterruptedReplaceLeavesNoTemporaryFile) {
    // An interrupt as soon as the first file has been written: the replace
    // stops after the files in hand, says what it changed, and ends as the
    // interrupt ends a program (SIGTERM; on Windows Ctrl+Break's status).
    constexpr int kFiles = 400;
    auto name = [](int i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "f%03d.txt", i);
        return std::string(buf);
    };
    for (int i = 0; i < kFiles; ++i) Dir.Write(name(i), "cat\n");
    bool sent = false;
    const std::string before = Look(Dir / name(0));
    TProcessResult r = RunProgram(TRAWLIX_FIND_PROGRAM, {"--replace=dog", Dir.Path(), "cat"}, false, [&](int pid) {
        // Waits for a state, not for a time: the first file in tree order.
        for (int i = 0; i < 60000 && Look(Dir / name(0)) == before; ++i) std::this_thread::sleep_for(1ms);
        sent = InterruptProgram(pid);
    });
    int changed = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string bytes = ReadBytes(Dir / name(i));
        EXPECT_TRUE(bytes == "cat\n" || bytes == "dog\n") << name(i) << ": " << Escaped(bytes);
        changed += bytes == "dog\n" ? 1 : 0;
    }
    for (const std::string& n : Names(Dir.Path())) EXPECT_EQ(n.find(".trawlix-"), std::string::npos) << n;
    EXPECT_EQ(Names(Dir.Path()).size(), static_cast<size_t>(kFiles));
#ifdef _WIN32
    if (!sent) GTEST_SKIP() << "no console here to send Ctrl+Break through";
    const bool interrupted = r.Exited && static_cast<DWORD>(r.Status) == STATUS_CONTROL_C_EXIT;
#else
    ASSERT_TRUE(sent);
    const bool interrupted = !r.Exited;
#endif
    RecordProperty("interrupted", interrupted ? "yes" : "no");
    if (!interrupted) {
        // It finished before the interrupt came.
        EXPECT_TRUE(r.Exited);
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(changed, kFiles);
    } else {
#ifndef _WIN32
        EXPECT_EQ(r.Signal, SIGTERM);
#endif
        EXPECT_NE(r.Out.find("Performed replace, " + std::to_string(changed) + " file(s) changed.\n"), std::string::npos)
            << r.Out;
        EXPECT_NE(r.Out.find("Changed before the interruption, " + std::to_string(changed) + " file(s):\n"),
                  std::string::npos)
            << r.Out;
        EXPECT_NE(r.Err.find("interrupted"), std::string::npos) << r.Err;
    }
}

#ifndef _WIN32  // other users, ACLs and extended attributes, file-size limits, locales of iconv's charsets
constexpr const char* kTestUser = "trawlix-test";

struct TRun {
    bool Exited = false;
    int Status = -1;
    int Signal = 0;
    std::string Out, Err;
};

// Runs argv (the program, or a wrapper such as setpriv before it) with extra
// environment entries; while it runs, during(pid) may act on it.
TRun RunCommand(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                const std::function<void(pid_t)>& during = nullptr) {
    TRun result;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return result;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    // The output is small; the pipes are read after the program ends, or
    // meanwhile on a thread when the caller acts on it.
    std::thread reader([&] {
        auto drain = [](int fd, std::string& to) {
            char buf[4096];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) to.append(buf, static_cast<size_t>(n));
            close(fd);
        };
        drain(out[0], result.Out);
        drain(err[0], result.Err);
    });
    if (during) during(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    reader.join();
    result.Exited = WIFEXITED(status);
    result.Status = result.Exited ? WEXITSTATUS(status) : -1;
    result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// The user that unprivileged runs take, made when missing (as root only).
struct TUser {
    uid_t Uid = 0;
    gid_t Gid = 0;
};
bool TestUser(TUser& user) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (const passwd* pw = getpwnam(kTestUser)) {
            user = {pw->pw_uid, pw->pw_gid};
            return true;
        }
        const std::string cmd = std::string("useradd --system --user-group --no-create-home --shell /usr/sbin/nologin ") +
                                kTestUser + " >/dev/null 2>&1";
        (void)std::system(cmd.c_str());
    }
    return false;
}

std::vector<std::string> AsUser(const TUser& user, std::vector<std::string> args) {
    std::vector<std::string> wrapped = {"setpriv", "--reuid=" + std::to_string(user.Uid),
                                        "--regid=" + std::to_string(user.Gid), "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return wrapped;
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::string XattrOf(const std::string& path, const char* name) {
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("<none>") : std::string(value, static_cast<size_t>(n));
}

TEST_F(ReplaceIntegrityTest, AnotherUsersFileStaysTheirsAndTheSameFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to two users";
    TUser user;
    ASSERT_TRUE(TestUser(user)) << "cannot make the user " << kTestUser << " (useradd, package passwd)";
    // w takes new files from the user; every file in it matches.
    ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
    Dir.Write("w/group.txt", "cat\n");   // root's, written by the user through the group
    Dir.Write("w/own.txt", "cat\n");     // the user's, with an attribute
    Dir.Write("w/other.txt", "cat\n");   // root's, not writable for the user
    Dir.Write("w/ro.txt", "cat\n");      // the user's, without write permission
    const std::string w = Dir / "w";
    ASSERT_EQ(chmod(w.c_str(), 0777), 0);
    ASSERT_EQ(chown((w + "/group.txt").c_str(), 0, user.Gid), 0);
    ASSERT_EQ(chmod((w + "/group.txt").c_str(), 0664), 0);
    ASSERT_EQ(chown((w + "/own.txt").c_str(), user.Uid, user.Gid), 0);
    const bool attrs = setxattr((w + "/own.txt").c_str(), "user.note", "kept", 4, 0) == 0;
    // An ACL that also lets root's group read it: user::rw-, group::r--,
    // group:0:r--, mask::r--, other::r--, in the kernel's xattr form.
    auto entry = [](uint16_t tag, uint16_t perm, uint32_t id) {
        std::string e(8, '\0');
        std::memcpy(e.data(), &tag, 2);
        std::memcpy(e.data() + 2, &perm, 2);
        std::memcpy(e.data() + 4, &id, 4);
        return e;
    };
    const std::string acl = std::string("\x02\0\0\0", 4) + entry(0x01, 6, ~0u) + entry(0x04, 4, ~0u) +
                            entry(0x08, 4, 0) + entry(0x10, 4, ~0u) + entry(0x20, 4, ~0u);
    const bool acls = setxattr((w + "/own.txt").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    const mode_t ownMode = StatOf(w + "/own.txt").st_mode;
    ASSERT_EQ(chmod((w + "/other.txt").c_str(), 0644), 0);
    ASSERT_EQ(chown((w + "/ro.txt").c_str(), user.Uid, user.Gid), 0);
    ASSERT_EQ(chmod((w + "/ro.txt").c_str(), 0444), 0);
    const struct stat group = StatOf(w + "/group.txt");
    // The build folder may be out of the user's reach (below /root, say): the
    // user runs a copy of the program.
    const std::string program = Dir / "trawlix-find";
    std::filesystem::copy_file(TRAWLIX_FIND_PROGRAM, program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);

    // The user's undo journals go to a state folder of the user's own.
    const std::string state = Dir / "state";
    std::filesystem::create_directory(state);
    ASSERT_EQ(chown(state.c_str(), user.Uid, user.Gid), 0);
    TRun r = RunCommand(AsUser(user, {"env", "XDG_STATE_HOME=" + state, program, "--replace=dog", w, "cat"}));
    EXPECT_TRUE(r.Exited);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out,
              "Performed replace, 2 file(s) changed.\n"
              "Left untouched, 2 file(s):\n"
              "  " + w + "/other.txt: no permission to write it\n"
              "  " + w + "/ro.txt: read-only\n");
    EXPECT_EQ(ReadBytes(w + "/group.txt"), "dog\n");
    const struct stat after = StatOf(w + "/group.txt");
    EXPECT_EQ(after.st_ino, group.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_gid, user.Gid);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_EQ(ReadBytes(w + "/own.txt"), "dog\n");
    EXPECT_EQ(StatOf(w + "/own.txt").st_uid, user.Uid);
    if (attrs) {
        EXPECT_EQ(XattrOf(w + "/own.txt", "user.note"), "kept");
    }
    if (acls) {
        EXPECT_EQ(Escaped(XattrOf(w + "/own.txt", "system.posix_acl_access")), Escaped(acl));
    }
    EXPECT_EQ(StatOf(w + "/own.txt").st_mode, ownMode);
    EXPECT_EQ(ReadBytes(w + "/other.txt"), "cat\n");
    EXPECT_EQ(ReadBytes(w + "/ro.txt"), "cat\n");
    EXPECT_EQ(Names(w), (std::vector<std::string>{"group.txt", "other.txt", "own.txt", "ro.txt"}));
}

TEST_F(ReplaceIntegrityTest, AFullDiskPartWayNamesWhatWasChanged) {
    // The file-size limit stands for a full disk: m.txt's new content does
    // not fit, or, when the file is larger than the limit already, neither
    // does its original in the undo journal, and the file is not written.
    // a.txt comes before it and is written; z.txt after it is written only
    // if a worker had it in hand already, and the message and the list say
    // which.
    struct TCase {
        const char* Name;
        int Words;  // of "cat " in m.txt
        std::string With;
        std::string Failure;  // after m.txt's quoted path
    };
    const std::vector<TCase> cases = {
        {"the new content", 1000, "dogs", ". File too large. "},
        {"the original in the journal", 1500, "dog", " in the undo journal \"@\": File too large. "
                                                      "The file was not written. "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string state = dir / "state";
        dir.Write("t/a.txt", "cat\n");
        std::string many;
        for (int i = 0; i < c.Words; ++i) many += "cat ";
        dir.Write("t/m.txt", many);
        dir.Write("t/z.txt", "cat\n");
        const std::string t = dir / "t";
        TRun r = RunCommand({"env", "XDG_STATE_HOME=" + state, "prlimit", "--fsize=4096", TRAWLIX_FIND_PROGRAM,
                             "--replace=" + c.With, t, "cat"});
        EXPECT_TRUE(r.Exited);
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(ReadBytes(t + "/a.txt"), c.With + "\n");
        EXPECT_EQ(ReadBytes(t + "/m.txt"), many);
        const std::string z = ReadBytes(t + "/z.txt");
        ASSERT_TRUE(z == "cat\n" || z == c.With + "\n") << Escaped(z);
        const int changed = z == "cat\n" ? 1 : 2;
        std::string listed = "  " + t + "/a.txt\n";
        if (changed == 2) listed += "  " + t + "/z.txt\n";
        EXPECT_EQ(r.Out, "Changed before the error, " + std::to_string(changed) + " file(s):\n" + listed);
        std::string failure = c.Failure;
        if (const size_t at = failure.find('@'); at != std::string::npos) {
            const std::string undo = state + "/Trawlix/undo";
            const auto journals = Names(undo);
            ASSERT_EQ(journals.size(), 1u);
            failure.replace(at, 1, undo + "/" + journals[0]);
        }
        EXPECT_EQ(r.Err, "trawlix-find: " + std::string(c.Failure.find('@') == std::string::npos
                                                             ? "Cannot create file \"" + t + "/m.txt\""
                                                             : "Cannot keep the original of \"" + t + "/m.txt\"") +
                             failure + std::to_string(changed) + " file(s) had already been changed\n");
        EXPECT_EQ(Names(t), (std::vector<std::string>{"a.txt", "m.txt", "z.txt"}));
    }
}

TEST_F(ReplaceIntegrityTest, BytesOutsideTheMatchStayInABig5HkscsLocale) {
    // 88 66 is a character that the charset's encoder holds back until it
    // sees the next one; the byte FF is not BIG5-HKSCS at all.
    TempDir locales;
    TRun made = RunCommand({"localedef", "-i", "zh_HK", "-f", "BIG5-HKSCS", locales / "zh_HK.BIG5-HKSCS"});
    ASSERT_TRUE(made.Exited && std::filesystem::exists(locales / "zh_HK.BIG5-HKSCS/LC_CTYPE"))
        << "localedef (packages libc-bin, locales): " << made.Err;
    Dir.Write("f.txt", "\x88\x66 foo\xFF\n");
    Dir.Write("g.txt", "\x88\x66\xFF foo\n");
    TRun r = RunCommand({TRAWLIX_FIND_PROGRAM, "--replace=", Dir.Path(), " foo"},
                        {"LOCPATH=" + locales.Path(), "LC_ALL=zh_HK.BIG5-HKSCS"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "Performed replace, 2 file(s) changed.\n");
    EXPECT_EQ(Escaped(ReadBytes(Dir / "f.txt")), Escaped("\x88\x66\xFF\n"));
    EXPECT_EQ(Escaped(ReadBytes(Dir / "g.txt")), Escaped("\x88\x66\xFF\n"));
}
#endif

}  // namespace

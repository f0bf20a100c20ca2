// Test fixture implementation. Test thread only.
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "engine/base/PathSeparator.h"
#include "engine/base/Utf.h"

namespace fs = std::filesystem;

namespace trawlix::test {
namespace {

#ifdef _WIN32
// Paths are kept in the program's narrow form (DecodePath gives the UTF-16
// name back), written with backslashes as the search reports them.
fs::path Native(const std::string& path) {
    // Makes a fresh temporary folder for a test, fills it with files, folders and links, and
    // removes it when the object goes. FPath holds the folder's canonical path in narrow form;
    // operator/ joins relative names to it, and Native makes a filesystem path of the result. A
    // fixture that cannot be set up raises an exception, while the cleanup ignores file system
    // errors. The free functions at the end read files back and bring bytes and separators into a
    // form that tests can compare.
    const std::u16string wide = DecodePath(path);
    return fs::path(std::wstring(wide.begin(), wide.end()));
}
std::string Narrow(const fs::path& path) {
    const std::wstring wide = path.wstring();
    return EncodePath(std::u16string(wide.begin(), wide.end()));
}
std::string WithSeparators(std::string_view relative) {
    std::string out(relative);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}
#else
fs::path Native(const std::string& path) { return fs::path(path); }
std::string Narrow(const fs::path& path) { return path.string(); }
std::string WithSeparators(std::string_view relative) { return std::string(relative); }
#endif

// The C library's file by its wide name on Windows, where a name may hold a
// lone surrogate that no narrow form of the C library can carry.
FILE* OpenFile(const fs::path& path, const char* mode) {
#ifdef _WIN32
    const std::wstring wide(mode, mode + std::strlen(mode));
    return ::_wfopen(path.c_str(), wide.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool WriteFile(const fs::path& path, const char* mode, std::string_view bytes) {
    FILE* f = OpenFile(path, mode);
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. It also writes out
    // what is still buffered, so a full disk may show only here.
    return std::fclose(f) == 0 && written;
}

}  // namespace

TempDir::TempDir() {
#ifdef _WIN32
    // Shared by the folders of this process, so their numbers go on rising; the process id keeps
    // test programs that run side by side apart.
    static unsigned counter = 0;
    const std::string base =
        Narrow(fs::temp_directory_path() / ("trawlix-test-" + std::to_string(::GetCurrentProcessId()) + "-"));
    for (;;) {
        const std::string candidate = base + std::to_string(++counter);
        std::error_code ec;
        // A folder that is already there gives false without an error, and the loop tries the next
        // number; a real error ends it below.
        if (fs::create_directory(Native(candidate), ec)) {
            FPath = Narrow(fs::canonical(Native(candidate)));
            break;
        }
        if (ec) throw std::runtime_error("cannot make a temporary folder");
    }
#else
    std::string tmpl = (fs::temp_directory_path() / "trawlix-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in tmpl itself, so tmpl names the new folder
    // afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // Resolves links on the way to the temporary folder, so that FPath compares equal to resolved
    // paths.
    FPath = fs::canonical(tmpl).string();
#endif
}

TempDir::~TempDir() {
    // Takes the errors of the calls below, since an exception leaving a destructor would end the
    // test program.
    std::error_code ec;
    // Give back write permission first, so read-only fixtures can be removed
    // (on Windows read-only files too, which cannot be deleted).
    for (auto it = fs::recursive_directory_iterator(Native(FPath), fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Setting permissions follows a link and would change its target, which may lie outside
        // this folder.
        if (it->is_symlink(ec)) continue;
#ifdef _WIN32
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
#else
        // Removing an entry needs rights on its folder, not on the entry. They are given before
        // increment steps into the folder, so one without read permission can still be entered.
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
#endif
    }
    fs::remove_all(Native(FPath), ec);
}

std::u16string TempDir::Path16() const { return DecodePath(FPath); }

std::string TempDir::operator/(std::string_view relative) const {
    return FPath + kPathSeparatorByte + WithSeparators(relative);
}

std::u16string TempDir::Path16(std::string_view relative) const { return DecodePath(*this / relative); }

void TempDir::Write(std::string_view relative, std::string_view bytes) const {
    fs::path p = Native(*this / relative);
    // Makes the missing parents, so "a/b/c.txt" needs no MakeDir first. An existing file is
    // replaced.
    fs::create_directories(p.parent_path());
    if (!WriteFile(p, "wb", bytes)) throw std::runtime_error("cannot write " + std::string(relative));
}

// Takes a whole path, such as operator/ gives, not a relative one. A missing file is created, but
// not its parents.
void TempDir::Append(const std::string& path, std::string_view bytes) {
    if (!WriteFile(Native(path), "ab", bytes)) throw std::runtime_error("cannot append to " + path);
}

void TempDir::MakeDir(std::string_view relative) const { fs::create_directories(Native(*this / relative)); }

void TempDir::Hide(std::string_view relative) const {
#ifdef _WIN32
    const fs::path p = Native(*this / relative);
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !::SetFileAttributesW(p.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN))
        throw std::runtime_error("cannot hide " + std::string(relative));
#else
    // Only the last component counts: "a/.git" passes, while ".a/b" is looked at as "b" and
    // raises.
    const size_t slash = relative.find_last_of('/');
    if (relative.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with('.')) return;
    throw std::runtime_error("a name that is not hidden here: " + std::string(relative));
#endif
}

void TempDir::Symlink(std::string_view target, std::string_view relative) const {
#ifdef _WIN32
    // A folder link when the target is a folder, as Windows tells them apart.
    fs::path p = Native(*this / relative);
    fs::create_directories(p.parent_path());
    const fs::path to = Native(WithSeparators(target));
    std::error_code ec;
    // A relative target is looked up from the link's own folder: for the link "x/l", the target
    // "d" means "x/d". A target that does not exist yet gives a file link, so make folders before
    // links to them.
    const bool folder = fs::is_directory(to.is_absolute() ? to : p.parent_path() / to, ec);
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!::CreateSymbolicLinkW(p.c_str(), to.c_str(), flags))
        throw std::runtime_error("symlink failed: error " + std::to_string(::GetLastError()));
    // Wine says yes and makes nothing.
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        throw std::runtime_error("symbolic links cannot be made here");
#else
    fs::path p = *this / relative;
    fs::create_directories(p.parent_path());
    // The target is stored as given and need not exist, so a dangling link can be made too.
    if (symlink(std::string(target).c_str(), p.c_str()) != 0) throw std::runtime_error("symlink failed");
#endif
}

bool TempDir::CanSymlink() {
#ifdef _WIN32
    // Tried once per process by making a real link; later calls return the kept answer. A probe
    // folder that cannot be made counts as no.
    static const bool can = [] {
        try {
            TempDir probe;
            probe.MakeDir("d");
            probe.Symlink("d", "l");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return can;
#else
    return true;
#endif
}

std::string ReadBytes(const std::string& path) {
    FILE* f = OpenFile(Native(path), "rb");
    if (!f) throw std::runtime_error("cannot read " + path);
    std::string bytes;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    // fread gives 0 at the end of the file and on an error alike; ferror tells them apart and must
    // be asked before the file is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw std::runtime_error("cannot read " + path);
    return bytes;
}

std::string Escaped(std::string_view bytes) {
    std::string out;
    // Unsigned, so that byte 0xE9 prints as \xe9; a negative char would be widened to more digits.
    for (unsigned char c : bytes) {
        // The backslash is escaped as well, as \x5c, so an escape in the result cannot be mistaken
        // for text that was there before.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

std::string U8(std::u16string_view text) { return Utf16ToUtf8(text); }

std::string Seps(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '/') c = kPathSeparatorByte;
    return out;
}

std::u16string Seps(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c == u'/') c = kPathSeparator;
    return out;
}

}  // namespace trawlix::test

// Test fixture implementation. Test thread only.
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "engine/base/Utf.h"

namespace fs = std::filesystem;

namespace trawlix::test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "trawlix-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    FPath = fs::canonical(tmpl).string();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back write permission first, so read-only fixtures can be removed.
    for (auto it = fs::recursive_directory_iterator(FPath, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec) && it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(FPath, ec);
}

std::u16string TempDir::Path16() const { return DecodePath(FPath); }

std::string TempDir::operator/(std::string_view relative) const { return FPath + "/" + std::string(relative); }

std::u16string TempDir::Path16(std::string_view relative) const { return DecodePath(*this / relative); }

void TempDir::Write(std::string_view relative, std::string_view bytes) const {
    fs::path p = *this / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

void TempDir::Append(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot append to " + path);
}

void TempDir::MakeDir(std::string_view relative) const { fs::create_directories(*this / relative); }

void TempDir::Symlink(std::string_view target, std::string_view relative) const {
    fs::path p = *this / relative;
    fs::create_directories(p.parent_path());
    if (symlink(std::string(target).c_str(), p.c_str()) != 0) throw std::runtime_error("symlink failed");
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Escaped(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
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

}  // namespace trawlix::test

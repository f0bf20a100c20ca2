// Test fixture: a fresh temporary folder that writes files with exact bytes
// and is removed with everything below it at the end. Test thread only.
#pragma once

#include <string>
#include <string_view>

namespace trawlix::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's absolute path, without a trailing separator.
    const std::string& Path() const { return FPath; }
    std::u16string Path16() const;
    // Path() + "/" + relative (on Windows with backslashes for its slashes).
    std::string operator/(std::string_view relative) const;
    std::u16string Path16(std::string_view relative) const;

    // Writes exactly these bytes, creating the parent folders.
    void Write(std::string_view relative, std::string_view bytes) const;
    void MakeDir(std::string_view relative) const;
    // Makes the file or folder at relative hidden as the system sees it: on
    // Windows the hidden attribute; elsewhere its name must begin with ".".
    void Hide(std::string_view relative) const;
    // Appends bytes to the file at an absolute path, creating it: what
    // another program writing a log does.
    static void Append(const std::string& path, std::string_view bytes);
    // A symbolic link at relative pointing to target (taken as is).
    void Symlink(std::string_view target, std::string_view relative) const;
    // Whether Symlink works here: not under Wine, which makes no links.
    static bool CanSymlink();

private:
    std::string FPath;
};

// Whole content of a file as bytes; throws when it cannot be read.
std::string ReadBytes(const std::string& path);
// "a\0b\xff" style dump for failure messages.
std::string Escaped(std::string_view bytes);
// u"..." to UTF-8, for messages.
std::string U8(std::u16string_view text);
// A text written with "/" for the path separator, in the platform's own:
// on Windows every "/" becomes a backslash. Only for texts whose slashes are
// all separators.
std::string Seps(std::string_view text);
std::u16string Seps(std::u16string_view text);

}  // namespace trawlix::test

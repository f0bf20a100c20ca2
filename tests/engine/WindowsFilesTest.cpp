// What the engine does with Windows' own file system: the walk's separators
// and hidden attribute, identity from the volume and file index, long paths,
// the ANSI kind in a named code page, and the safe save keeping a file's
// attributes, links and name. Windows only; test thread and the job's.
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "engine/base/Charset.h"
#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/files/TextFile.h"
#include "engine/files/TextFileSave.h"
#include "engine/platform/FileHandle.h"
#include "engine/platform/Platform.h"
#include "engine/search/EventLoop.h"
#include "engine/search/Trawlixer.h"
#include "support/Recorder.h"
#include "support/TempDir.h"

using namespace trawlix;
using namespace trawlix::test;
using namespace std::chrono_literals;

namespace {

std::wstring W(const std::string& narrow) {
    const std::u16string wide = DecodePath(narrow);
    return std::wstring(wide.begin(), wide.end());
}

DWORD Attributes(const std::string& path) { return ::GetFileAttributesW(W(path).c_str()); }

void SetAttributes(const std::string& path, DWORD attributes) {
    ASSERT_TRUE(::SetFileAttributesW(W(path).c_str(), attributes)) << path;
}

FILETIME CreationTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(::GetFileAttributesExW(W(path).c_str(), GetFileExInfoStandard, &data));
    return data.ftCreationTime;
}

// The file that path leads to, reached as a replace reaches it.
TReachedFile Reached(const std::u16string& path) {
    TReachedFile file;
    bool exists = false;
    EXPECT_EQ(Utf16ToUtf8(ReachPath(path, file, exists)), "");
    EXPECT_TRUE(exists);
    return file;
}

// Whether the file system keeps a creation time that is set (Wine's host
// file systems do not).
bool CreationTimesAreKept() {
    TempDir probe;
    probe.Write("f", "");
    HANDLE h = ::CreateFileW(W(probe / "f").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILETIME old{};
    old.dwHighDateTime = 0x01C00000;  // 1990
    const bool set = ::SetFileTime(h, &old, nullptr, nullptr);
    ::CloseHandle(h);
    const FILETIME now = CreationTime(probe / "f");
    return set && now.dwHighDateTime == old.dwHighDateTime && now.dwLowDateTime == old.dwLowDateTime;
}

class WindowsFilesTest : public ::testing::Test {
protected:
    TempDir Dir;
    TEventLoop Loop;
    TRecorder Rec;

    // The walk's notifications below the temporary folder, as the recorder
    // gives them, with the job's own separators kept.
    std::vector<std::u16string> Reported(const std::u16string& pattern = u"x") {
        auto job = TTrawlixer::Create(TSearchOptions{Dir.Path16(), u"", u"", pattern, false, false, ncFiles},
                                      Rec.Handler(), &Loop);
        EXPECT_TRUE(Loop.RunUntil([&] { return Rec.Done(); }, 20s));
        std::vector<std::u16string> out;
        for (const auto& e : Rec.Events)
            if (e.Nm == nmFolderFound || e.Nm == nmMatchFound) out.push_back(e.Msg.substr(Dir.Path16().size()));
        std::sort(out.begin(), out.end());
        return out;
    }
    void TearDown() override { TTrawlixer::TerminateAll(); }
};

TEST_F(WindowsFilesTest, PathsAreReportedWithBackslashes) {
    Dir.Write("a/b/hit.txt", "x");
    EXPECT_EQ(Reported(), (std::vector<std::u16string>{u"\\a", u"\\a\\b", u"\\a\\b\\hit.txt"}));
}

// Hidden is the attribute; a name that begins with "." is an ordinary name.
TEST_F(WindowsFilesTest, TheHiddenAttributeHidesAndALeadingFullStopDoesNot) {
    Dir.Write("secret.txt", "x");
    Dir.Write("attic/inner.txt", "x");
    Dir.Write(".config/seen.txt", "x");
    Dir.Write("..x", "x");
    SetAttributes(Dir / "secret.txt", FILE_ATTRIBUTE_HIDDEN);
    SetAttributes(Dir / "attic", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(Reported(), (std::vector<std::u16string>{u"\\..x", u"\\.config", u"\\.config\\seen.txt"}));
}

// Past the 260 characters of the old limit, through the \\?\ form.
TEST_F(WindowsFilesTest, LongPathsAreWalkedReadAndWritten) {
    std::string deep;
    for (int i = 0; i < 6; ++i) deep += std::string(60, static_cast<char>('a' + i)) + "/";
    Dir.Write(deep + "hit.txt", "x and x");
    ASSERT_GT((Dir / (deep + "hit.txt")).size(), 400u);
    const std::vector<std::u16string> seen = Reported();
    ASSERT_EQ(seen.size(), 7u);
    const std::u16string path = Dir.Path16() + seen.back();
    EXPECT_EQ(path, Dir.Path16(deep + "hit.txt"));
    TTextEncodingKind kind = tekUtf16;
    EXPECT_EQ(LoadTextFile(path, kind), u"x and x");
    SaveTextFile(path, u"y", tekUtf8);
    EXPECT_EQ(LoadTextFile(path, kind), u"y");
    EXPECT_EQ(kind, tekUtf8);
}

TEST_F(WindowsFilesTest, IdentityIsTheVolumeAndTheFileIndex) {
    Dir.Write("a.txt", "1");
    Dir.Write("b.txt", "1");
    ASSERT_TRUE(::CreateHardLinkW(W(Dir / "hard.txt").c_str(), W(Dir / "a.txt").c_str(), nullptr));
    TFileStatus a, b, hard, folder;
    ASSERT_TRUE(PathStatus(Dir / "a.txt", true, a));
    ASSERT_TRUE(PathStatus(Dir / "b.txt", true, b));
    ASSERT_TRUE(PathStatus(Dir / "hard.txt", true, hard));
    ASSERT_TRUE(PathStatus(Dir.Path(), true, folder));
    EXPECT_EQ(a.Kind, TFileKind::Regular);
    EXPECT_EQ(folder.Kind, TFileKind::Folder);
    EXPECT_EQ(a.Id, hard.Id);
    EXPECT_NE(a.Id, b.Id);
    EXPECT_NE(a.Id, folder.Id);
    EXPECT_EQ(a.Size, 1);
    // Folders are told apart too (a stat of the C library gives every one
    // the same inode 0 here).
    Dir.MakeDir("x");
    Dir.MakeDir("y");
    TFileStatus x, y;
    ASSERT_TRUE(PathStatus(Dir / "x", true, x));
    ASSERT_TRUE(PathStatus(Dir / "y", true, y));
    EXPECT_NE(x.Id, y.Id);
    EXPECT_NE(x.Id.Inode, 0u);
}

// A file opened by its listed name is looked at without asking its volume:
// everything else is what the full look gives, to the file index and the
// last write to the 100 ns.
TEST_F(WindowsFilesTest, AFileInItsFolderIsLookedAtAsWhole) {
    Dir.Write("f.txt", "four");
    Dir.MakeDir("sub");
    ASSERT_TRUE(::CreateHardLinkW(W(Dir / "hard.txt").c_str(), W(Dir / "f.txt").c_str(), nullptr));
    const FILETIME written{.dwLowDateTime = 0x12345671, .dwHighDateTime = 0x01d9abcd};
    {
        HANDLE h = ::CreateFileW(W(Dir / "f.txt").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &written));
        ::CloseHandle(h);
    }
    TFileStatus folder;
    ASSERT_TRUE(PathStatus(Dir.Path(), true, folder));
    auto lookBothWays = [&](int fd, TFileKind kind, int64_t size) {
        TFileStatus whole, in;
        ASSERT_TRUE(DescriptorStatus(fd, whole));
        ASSERT_TRUE(DescriptorStatusIn(fd, folder.Id.Device, in));
        EXPECT_EQ(in.Kind, kind);
        EXPECT_EQ(in.Id, whole.Id);
        EXPECT_EQ(in.Size, size);
        EXPECT_EQ(in.ModifiedNs, whole.ModifiedNs);
        EXPECT_EQ(in.ModifiedNs % 100, 0);
    };
    for (const char* name : {"f.txt", "hard.txt"}) {
        SCOPED_TRACE(name);
        TFd fd(OpenForReading(Dir / name, true));
        ASSERT_GE(fd.Get(), 0);
        lookBothWays(fd.Get(), TFileKind::Regular, 4);
    }
    HANDLE h = ::CreateFileW(W(Dir / "sub").c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    TFd sub(::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY));
    ASSERT_GE(sub.Get(), 0);
    lookBothWays(sub.Get(), TFileKind::Folder, 0);
}

TEST_F(WindowsFilesTest, FilesWithoutAMarkInANamedCodePage) {
    // Every byte of a single-byte code page comes back; a character that it
    // lacks becomes "?", never a look-alike letter.
    EXPECT_EQ(DecodeCharset("\x80 caf\xE9", "CP1252"), u"\u20AC caf\u00E9");
    EXPECT_EQ(DecodeCharset("\xE9", "WINDOWS-1252"), u"\u00E9");
    EXPECT_EQ(DecodeCharset("\xE9", "ISO-8859-1"), u"\u00E9");
    EXPECT_EQ(EncodeCharset(u"\u20AC\u0101\U0001F600", "CP1252"), "\x80??");
    // A lead byte without its trail byte in Shift-JIS stays that byte.
    const std::string sjis = "\x93\xFA\x96\x7B \x81";
    const std::u16string text = DecodeCharset(sjis, "SHIFT_JIS");
    EXPECT_EQ(text, u"\u65E5\u672C \xDC81");
    EXPECT_EQ(EncodeCharset(text, "CP932"), sjis);
    EXPECT_FALSE(IsLosslessCharset("CP1252"));
    EXPECT_TRUE(IsLosslessCharset("CP65001"));
    // The test programs run with UTF-8 as their ANSI code page.
    EXPECT_EQ(LocaleCharset(), "UTF-8");
}

TEST_F(WindowsFilesTest, NarrowPathsKeepEveryNameEvenALoneSurrogate) {
    for (const std::u16string name : {u"plain", u"caf\u00E9", u"a\xD800z", u"\xDFFFz", u"\xDC80", u"\U0001F600"}) {
        EXPECT_EQ(DecodePath(EncodePath(name)), name) << Utf16ToUtf8(name);
    }
}

// The save keeps what the file was: its attributes, its creation time, and
// for a hard-linked file every name's content.
TEST_F(WindowsFilesTest, SaveKeepsAttributesCreationTimeAndLinks) {
    Dir.Write("kept.txt", "old");
    SetAttributes(Dir / "kept.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM);
    const FILETIME created = CreationTime(Dir / "kept.txt");
    ::Sleep(20);
    SaveTextFile(Dir.Path16("kept.txt"), u"new", tekUtf8);
    EXPECT_EQ(ReadBytes(Dir / "kept.txt"), "\xEF\xBB\xBFnew");
    EXPECT_EQ(Attributes(Dir / "kept.txt") & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN),
              DWORD(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM));
    if (CreationTimesAreKept()) {
        const FILETIME after = CreationTime(Dir / "kept.txt");
        EXPECT_EQ(after.dwLowDateTime, created.dwLowDateTime);
        EXPECT_EQ(after.dwHighDateTime, created.dwHighDateTime);
    }

    Dir.Write("one.txt", "old");
    ASSERT_TRUE(::CreateHardLinkW(W(Dir / "two.txt").c_str(), W(Dir / "one.txt").c_str(), nullptr));
    SaveTextFile(Dir.Path16("two.txt"), u"new", tekAnsi);
    EXPECT_EQ(ReadBytes(Dir / "one.txt"), "new");
    EXPECT_EQ(ReadBytes(Dir / "two.txt"), "new");
    TFileStatus one, two;
    ASSERT_TRUE(PathStatus(Dir / "one.txt", true, one));
    ASSERT_TRUE(PathStatus(Dir / "two.txt", true, two));
    EXPECT_EQ(one.Id, two.Id);
    // Nothing of ours is left beside them.
    EXPECT_EQ(Reported(u"."), (std::vector<std::u16string>{u"\\kept.txt", u"\\one.txt", u"\\two.txt"}));
}

TEST_F(WindowsFilesTest, ReadOnlyAndOpenFilesAreRefusedAndStayAsTheyWere) {
    Dir.Write("ro.txt", "old");
    SetAttributes(Dir / "ro.txt", FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Utf16ToUtf8(CheckWritable(Reached(Dir.Path16("ro.txt")))), "read-only");
    try {
        SaveTextFile(Dir.Path16("ro.txt"), u"new", tekAnsi);
        ADD_FAILURE() << "saved a read-only file";
    } catch (const Exception& e) {
        EXPECT_EQ(Utf16ToUtf8(e.Message()).rfind("Cannot create file \"" + (Dir / "ro.txt") + "\". ", 0), 0u)
            << Utf16ToUtf8(e.Message());
    }
    SetAttributes(Dir / "ro.txt", FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(Dir / "ro.txt"), "old");

    // Another program reading it: the save does not write under it.
    Dir.Write("open.txt", "old");
    HANDLE other = ::CreateFileW(W(Dir / "open.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Utf16ToUtf8(CheckWritable(Reached(Dir.Path16("open.txt")))), "open in another program");
    EXPECT_THROW(SaveTextFile(Dir.Path16("open.txt"), u"new", tekAnsi), Exception);
    ::CloseHandle(other);
    EXPECT_EQ(ReadBytes(Dir / "open.txt"), "old");
}

// A file that another program writes while it is read (it holds it open for
// writing) is read as a file that cannot be opened, not half-written.
TEST_F(WindowsFilesTest, AFileOpenForWritingIsNotRead) {
    Dir.Write("log.txt", "x");
    HANDLE writer = ::CreateFileW(W(Dir / "log.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    TTextEncodingKind kind = tekUtf16;
    std::u16string unread;
    EXPECT_EQ(LoadTextFile(Dir.Path16("log.txt"), kind, unread), u"");
    EXPECT_EQ(kind, tekUtf16);
    EXPECT_FALSE(unread.empty());
    ::CloseHandle(writer);
    EXPECT_EQ(LoadTextFile(Dir.Path16("log.txt"), kind), u"x");
    EXPECT_EQ(kind, tekAnsi);
}

// The identity read with the text decides the commit: a file changed since
// is left alone, a file gone is not created again.
TEST_F(WindowsFilesTest, CommitChecksTheFileReadAgainstTheFileThere) {
    Dir.Write("f.txt", "one");
    TFileStatus st;
    ASSERT_TRUE(PathStatus(Dir / "f.txt", true, st));
    const TFileIdentity read = FileIdentityOf(st);
    const TReachedFile file = Reached(Dir.Path16("f.txt"));
    ASSERT_EQ(Utf16ToUtf8(CheckWritable(file)), "");
    TFileIdentity written;
    EXPECT_EQ(CommitFileBytes(file, Dir.Path16("f.txt"), "two", read, DirectFlush(), &written), crWritten);
    ASSERT_TRUE(PathStatus(Dir / "f.txt", true, st));
    EXPECT_EQ(written, FileIdentityOf(st));
    EXPECT_EQ(ReadBytes(Dir / "f.txt"), "two");
    // Written anew: the identity read before no longer fits.
    EXPECT_EQ(CommitFileBytes(file, Dir.Path16("f.txt"), "three", read), crChanged);
    EXPECT_EQ(ReadBytes(Dir / "f.txt"), "two");
    ASSERT_TRUE(::DeleteFileW(W(Dir / "f.txt").c_str()));
    EXPECT_EQ(CommitFileBytes(file, Dir.Path16("f.txt"), "four", read), crGone);
    EXPECT_EQ(::GetFileAttributesW(W(Dir / "f.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace

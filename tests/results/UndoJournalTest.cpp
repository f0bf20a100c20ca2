// The undo journal of a replace and undoing the last replace, through real
// searches and replaces over exact-byte files: what the journal holds and
// how private it is, what undo restores and what it leaves alone (a file
// changed, swapped, removed since the replace, or an entry that names
// another file), journals that cannot be written, and how many are kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "engine/base/Exception.h"
#include "engine/base/Sha256.h"
#include "engine/base/Utf.h"
#include "results/TrawlixNodes.h"
#include "results/UndoJournal.h"
#include "support/SearchFixture.h"
#include "support/TempDir.h"

using namespace trawlix;
using namespace trawlix::test;
namespace fs = std::filesystem;

namespace {

// Compares whole digests as lower-case hex. The inputs range from nothing to a million bytes, and
// a second part feeds the same text in pieces to show that the digest depends on the bytes and not
// on how they were handed over.
TEST(Sha256Test, KnownDigests) {
    struct TCase {
        std::string In;
        const char* Hex;
    };
    // SHA-256 appends one marker byte and an eight-byte length, then fills up to a multiple of 64.
    // So 55 bytes still end in one block (55 + 1 + 8 = 64), 56 spill into a second, and 64 fill a
    // block and need another for the padding alone. The million bytes are 15625 full blocks, so
    // they too end in a block of padding.
    const std::vector<TCase> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes: the padding's edges.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Sha256Hex(c.In), c.Hex) << c.In.size() << " bytes";
    // Added piece by piece, across block edges, the same digest.
    TSha256 sha;
    const std::string text(1000, 'x');
    // Seven does not divide 64, so pieces straddle the blocks: the one from byte 63 has one byte
    // in the first block and six in the second. The last starts at 994, where substr clips it to
    // six bytes.
    for (size_t at = 0; at < text.size(); at += 7) sha.Add(std::string_view(text).substr(at, 7));
    const auto digest = sha.Finish();
    std::string hex;
    for (uint8_t b : digest) {
        static constexpr char d[] = "0123456789abcdef";
        hex += d[b >> 4];
        hex += d[b & 15];
    }
    EXPECT_EQ(hex, Sha256Hex(text));
}

#ifdef _WIN32
// Windows keeps no journal yet: a replace there writes its files without
// one, and undo says why it cannot. The journal's own cases below are built
// on POSIX systems only, since they look at its private folders by POSIX
// calls and at a journal that Windows never makes.
TEST(WindowsUndoTest, AReplaceRunsWithoutAJournalAndUndoSaysWhy) {
    // ASSERT rather than EXPECT, since the rest of the test should not run under some other
    // locale.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    TempDir tree, state;
    tree.Write("a.txt", "a cat\r\n");
    const std::string undo = state / "Trawlix/undo";
    TSearchFixture f;
    TTrawlixerNode* root = f.Search(tree.Path16(), u"cat");
    // Begin gives null here instead of throwing, and ReplaceAll takes that null as a replace
    // without a journal: it still writes its one file.
    auto journal = TUndoJournal::Begin(undo, root->RootPath());
    EXPECT_EQ(journal, nullptr);
    EXPECT_EQ(UndoFolderPath(), "");
    EXPECT_EQ(root->ReplaceAll(u"dog", nullptr, nullptr, {}, journal.get()), 1);
    EXPECT_EQ(ReadBytes(tree / "a.txt"), "a dog\r\n");
    EXPECT_FALSE(fs::exists(fs::path(state.Path16("Trawlix"))));
    // ADD_FAILURE records the failure if UndoLastReplace returns normally; without it a call that
    // throws nothing would pass unnoticed.
    try {
        UndoLastReplace(undo);
        ADD_FAILURE() << "undo found a replace";
    } catch (const Exception& e) {
        EXPECT_EQ(U8(e.Message()), "Undo is not available on Windows yet: a replace there keeps no journal");
    }
    // The refused undo must leave the replaced bytes as they are.
    EXPECT_EQ(ReadBytes(tree / "a.txt"), "a dog\r\n");
}
#else
// Names of the direct entries only, sorted because a directory iterator gives them in no fixed
// order. A folder that does not exist gives an empty list, so a test for "no journals" holds
// whether the undo folder is empty or was never made.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives one "path: reason" line for each file, in the order received, so callers that expect
// several files sort them first. The root at the start of a path becomes "~", since the temporary
// folder differs from run to run: with root "/t/x", "/t/x/a.txt" is listed as "~/a.txt". A path
// that does not begin with the root stays whole.
std::string Listed(const std::vector<TUntouchedFile>& files, const std::string& root) {
    std::string text;
    for (const TUntouchedFile& f : files) {
        std::string path = U8(f.Path);
        if (path.compare(0, root.size(), root) == 0) path = "~" + path.substr(root.size());
        text += path + ": " + U8(f.Reason) + "\n";
    }
    return text;
}

// Each test runs once for each thread count in the parameter, on its own fresh folders. The
// searched tree and the state that holds the journals are separate, so a search never meets a
// journal's files and the tree can be checked for leftovers.
class UndoJournalTest : public ::testing::TestWithParam<int32_t> {
protected:
    // The locale belongs to the whole process, so it is set again before each test instead of
    // relying on what an earlier one left.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr); }

    // A search of the tree for "cat" replaced by "dog", with a journal.
    int64_t Replace(const std::u16string& with = u"dog", const TUndoLimits& limits = {}) {
        // Each call searches afresh, so a second replace in the same test works on the bytes that
        // the first one left.
        TTrawlixerNode* root = F.Search(Tree.Path16(), u"cat");
        root->Settings.ReplaceThreads = GetParam();
        // The journal must exist before ReplaceAll writes, and it is released when this method
        // returns, so the tests read its folder only after the replace has let go of it.
        auto journal = TUndoJournal::Begin(Undo, root->RootPath(), limits);
        return root->ReplaceAll(with, &Untouched, nullptr, {}, journal.get());
    }

    std::string Bytes(const std::string& rel) const { return ReadBytes(Tree / rel); }

    TempDir Tree;
    TempDir State;
    // Declared after State because its initializer reads State, and members are initialized in the
    // order of their declaration. Only the path is formed here; the folders appear when a journal
    // is begun.
    const std::string Undo = State / "Trawlix/undo";
    std::vector<TUntouchedFile> Untouched;
    TSearchFixture F;
};

TEST_P(UndoJournalTest, UndoRestoresEveryFileAndRemovesTheJournal) {
    Tree.Write("a.txt", "a cat\r\n");
    // UTF-16 with a byte order mark: two bytes of mark and three two-byte characters. The length 8
    // is passed because the zero bytes would otherwise end the string, and the literal is split so
    // that the "c" is not read as part of the hex escape before it.
    Tree.Write("sub/deep/b.txt", std::string("\xFF\xFE" "c\0a\0t\0", 8));
    Tree.Write("sub/none.txt", "dog");
    ::chmod((Tree / "a.txt").c_str(), 0640);
    // Two files, not three: none.txt has no match, so it is neither written nor kept among the
    // originals.
    ASSERT_EQ(Replace(), 2);
    ASSERT_EQ(Bytes("a.txt"), "a dog\r\n");

    // One private journal holding the two originals beside its manifest.
    const std::vector<std::string> journals = Names(Undo);
    ASSERT_EQ(journals.size(), 1u);
    const std::string journal = Undo + "/" + journals[0];
    struct stat st {};
    // lstat looks at the entry itself, so a link in place of a folder would not pass with its
    // target's mode. The mask 07777 takes in the set-id and sticky bits too, so any bit beyond the
    // owner's own three fails the check.
    for (const std::string& folder : {State / "Trawlix", Undo, journal}) {
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_EQ(Names(journal), (std::vector<std::string>{"manifest", "originals"}));
    for (const std::string& name : Names(journal)) {
        ASSERT_EQ(::lstat((journal + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
    // The two originals one after the other, in either order.
    const std::string a = "a cat\r\n", b("\xFF\xFE" "c\0a\0t\0", 8);
    const std::string originals = ReadBytes(journal + "/originals");
    EXPECT_TRUE(originals == a + b || originals == b + a) << originals;

    const TUndoOutcome undone = UndoLastReplace(Undo);
    EXPECT_EQ(undone.Restored.size(), 2u);
    EXPECT_EQ(Listed(undone.Untouched, Tree.Path()), "");
    // An empty KeptJournal means that no file was left over, and the journal is gone with the last
    // one restored.
    EXPECT_EQ(undone.KeptJournal, u"");
    EXPECT_EQ(Bytes("a.txt"), "a cat\r\n");
    EXPECT_EQ(Bytes("sub/deep/b.txt"), std::string("\xFF\xFE" "c\0a\0t\0", 8));
    EXPECT_EQ(Bytes("sub/none.txt"), "dog");
    // Undo must bring back the contents without losing the mode that was set before the replace.
    ASSERT_EQ(::lstat((Tree / "a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(Undo), std::vector<std::string>{});
    // No temporary file of the replace or the undo may remain beside a.txt.
    EXPECT_EQ(Names(Tree.Path()), (std::vector<std::string>{"a.txt", "sub"}));

    try {
        UndoLastReplace(Undo);
        ADD_FAILURE() << "a second undo found something";
    } catch (const Exception& e) {
        EXPECT_EQ(U8(e.Message()), "There is no replace to undo");
    }
}

// Shows that journals stack: each undo takes the newest and removes it, which leaves the one
// before as the next to undo.
TEST_P(UndoJournalTest, UndoGoesBackOneReplaceAtATime) {
    Tree.Write("a.txt", "cat");
    ASSERT_EQ(Replace(u"cat cat"), 1);
    // Both matches in "cat cat" turn into "x", yet the result is 1, because ReplaceAll counts
    // files and not matches.
    ASSERT_EQ(Replace(u"x"), 1);
    ASSERT_EQ(Bytes("a.txt"), "x x");
    EXPECT_EQ(UndoLastReplace(Undo).Restored.size(), 1u);
    EXPECT_EQ(Bytes("a.txt"), "cat cat");
    // The older journal still applies after the file was written twice more, because the first
    // undo brought back just the bytes that the first replace had left.
    EXPECT_EQ(UndoLastReplace(Undo).Restored.size(), 1u);
    EXPECT_EQ(Bytes("a.txt"), "cat");
}

TEST_P(UndoJournalTest, FilesChangedSinceTheReplaceAreLeftAloneAndListed) {
    Tree.Write("kept.txt", "cat");
    Tree.Write("edited.txt", "cat");
    Tree.Write("swapped.txt", "cat");
    Tree.Write("removed.txt", "cat");
    Tree.Write("linked.txt", "cat");
    Tree.Write("sub/moved.txt", "cat");
    Tree.Write("outside.txt", "dog");
    // Seven files were written, but outside.txt holds "dog" and has no match. It serves below as
    // the target of a link.
    ASSERT_EQ(Replace(), 7 - 1);

    // Another program's doings after the replace.
    {
        // "r+" overwrites in place without truncating, so the file keeps its identity and its
        // length of three bytes; only its content tells that it changed.
        FILE* f = std::fopen((Tree / "edited.txt").c_str(), "r+");
        ASSERT_NE(f, nullptr);
        std::fputs("hog", f);
        std::fclose(f);
    }
    Tree.Write("other.txt", "dog");
    // The new file holds the same "dog" that the replace wrote, so comparing bytes would not
    // notice the swap. It has to be known as another file.
    fs::rename(Tree / "other.txt", Tree / "swapped.txt");
    fs::remove(Tree / "removed.txt");
    fs::remove(Tree / "linked.txt");
    // Following this link would also lead to the expected bytes "dog", and a restore through it
    // would write to outside.txt.
    Tree.Symlink(Tree / "outside.txt", "linked.txt");
    // The replaced file moves away with its folder, and a new folder with an equal file takes its
    // place. The reason expected below names the folder, not the file.
    fs::rename(Tree / "sub", Tree / "sub2");
    Tree.MakeDir("sub");
    Tree.Write("sub/moved.txt", "dog");

    const TUndoOutcome undone = UndoLastReplace(Undo);
    ASSERT_EQ(undone.Restored.size(), 1u);
    EXPECT_EQ(U8(undone.Restored[0]), Tree / "kept.txt");
    std::vector<TUntouchedFile> left = undone.Untouched;
    // Several threads may journal the files in any order, so the list is sorted by path before it
    // is compared.
    std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
    EXPECT_EQ(Listed(left, Tree.Path()),
              "~/edited.txt: changed since the replace\n"
              "~/linked.txt: replaced by another file since the replace\n"
              "~/removed.txt: no longer exists\n"
              "~/sub/moved.txt: its folder was replaced since the replace\n"
              "~/swapped.txt: replaced by another file since the replace\n");
    EXPECT_EQ(Bytes("kept.txt"), "cat");
    EXPECT_EQ(Bytes("edited.txt"), "hog");
    EXPECT_EQ(Bytes("swapped.txt"), "dog");
    // Still "dog": nothing was written through the link. Likewise the file now in sub2 is not
    // looked for under its new path, and the removed file is not made again.
    EXPECT_EQ(Bytes("outside.txt"), "dog");
    EXPECT_EQ(Bytes("sub/moved.txt"), "dog");
    EXPECT_EQ(Bytes("sub2/moved.txt"), "dog");
    EXPECT_FALSE(fs::exists(Tree / "removed.txt"));

    // The journal stays for the files it could not restore; the one it did
    // restore is not touched again.
    ASSERT_NE(undone.KeptJournal, u"");
    EXPECT_TRUE(fs::exists(U8(undone.KeptJournal)));
    // Edited back, in place, to the replace's bytes: the next undo restores it.
    Tree.Write("edited.txt", "dog");
    const TUndoOutcome again = UndoLastReplace(Undo);
    ASSERT_EQ(again.Restored.size(), 1u);
    EXPECT_EQ(U8(again.Restored[0]), Tree / "edited.txt");
    // The four left are linked, removed, sub/moved and swapped. The file restored by the first
    // undo counts neither as restored nor as untouched this time.
    EXPECT_EQ(again.Untouched.size(), 4u);
    EXPECT_EQ(Bytes("edited.txt"), "cat");
    EXPECT_EQ(Bytes("kept.txt"), "cat");
}

// The manifest's lines, and the manifest written back from them.
std::vector<std::string> ManifestLines(const std::string& journal) {
    std::vector<std::string> lines;
    std::string text = ReadBytes(journal + "/manifest"), line;
    // A line counts only once its newline is seen, so bytes after the last newline are dropped.
    for (char c : text) {
        if (c != '\n') {
            line += c;
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

// Bytes written at path, which lies below state.
void WriteBelow(const TempDir& state, const std::string& path, const std::string& bytes) {
    // TempDir writes by relative path, so the state folder and its slash are cut off, the slash
    // being the "+ 1". A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_EQ(path.compare(0, state.Path().size() + 1, state.Path() + "/"), 0) << path;
    state.Write(path.substr(state.Path().size() + 1), bytes);
}

void WriteManifest(const TempDir& state, const std::string& journal, const std::vector<std::string>& lines) {
    std::string text;
    // Every line gets back the newline that ManifestLines took off, so lines that were not edited
    // return byte for byte.
    for (const std::string& l : lines) text += l + "\n";
    WriteBelow(state, journal + "/manifest", text);
}

// Splits at white space, with runs of it counting as one gap, so the tests can address a field by
// its position in the line.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

TEST_P(UndoJournalTest, AJournalOfTheFirstVersionIsUndone) {
    // Journals written before the originals shared one file kept each in a
    // file named by its entry's number: the same journal in that form.
    Tree.Write("a.txt", "a cat\n");
    Tree.Write("sub/b.txt", std::string("\xFF\xFE" "c\0a\0t\0", 8));
    ASSERT_EQ(Replace(), 2);
    const std::string journal = Undo + "/" + Names(Undo)[0];
    const std::string originals = ReadBytes(journal + "/originals");
    std::vector<std::string> lines = ManifestLines(journal);
    // "trawlix-undo " is 13 characters long, so index 13 is the version digit that the next line
    // overwrites. The check makes sure that it is a 2 before that.
    ASSERT_EQ(lines[0].compare(0, 15, "trawlix-undo 2 "), 0) << lines[0];
    lines[0][13] = '1';
    for (std::string& line : lines) {
        std::vector<std::string> f = Fields(line);
        if (f[0] != "P") continue;
        ASSERT_EQ(f.size(), 13u) << line;
        // In a "P" line field 1 is the entry's number, and fields 11 and 12 are where its original
        // starts in the shared file and how long it is. If a.txt came first, its entry ends in "0
        // 6" and that of b.txt in "6 8".
        WriteBelow(State, journal + "/" + f[1], originals.substr(std::stoull(f[11]), std::stoull(f[12])));
        // Each cut at the last space drops one field, first the length and then the start, which
        // leaves the eleven fields of the older form.
        line = line.substr(0, line.rfind(' '));
        line = line.substr(0, line.rfind(' '));
    }
    WriteManifest(State, journal, lines);
    // With the shared file gone, the originals can come only from the numbered files written
    // above.
    fs::remove(journal + "/originals");

    const TUndoOutcome undone = UndoLastReplace(Undo);
    EXPECT_EQ(Listed(undone.Untouched, Tree.Path()), "");
    EXPECT_EQ(undone.Restored.size(), 2u);
    EXPECT_EQ(Bytes("a.txt"), "a cat\n");
    EXPECT_EQ(Bytes("sub/b.txt"), std::string("\xFF\xFE" "c\0a\0t\0", 8));
    EXPECT_EQ(Names(Undo), std::vector<std::string>{});
}

TEST_P(UndoJournalTest, OriginalsThatCannotBeUsedLeaveTheirFilesAlone) {
    // The reason, given the journal, the entry's number and where its
    // original stands in the originals file.
    using TReason = std::function<std::string(const std::string&, const std::string&, const std::string&,
                                              const std::string&)>;
    struct TCase {
        const char* Name;
        bool CutShort;  // the replace's note that it wrote the file lost
        bool OriginalsTruncated;
        TReason Reason;
        bool CopiedOut;  // the original then stands in a file named by the entry's number
    };
    // The first case loses the "W" line but can still copy the original out. The second has the
    // line but not the whole original. The third has neither, so the reason can only say where the
    // bytes stand in the shared file.
    const std::vector<TCase> cases = {
        {"replace cut short", true, false,
         [](const std::string& journal, const std::string& id, const std::string&, const std::string&) {
             return "the replace was cut short while writing it; its original content is kept in \"" + journal +
                    "/" + id + "\"";
         },
         true},
        {"originals cut short", false, true,
         [](const std::string&, const std::string&, const std::string&, const std::string&) {
             return std::string("its original content cannot be read from the journal: its file \"originals\" is "
                                "cut short");
         },
         false},
        {"both", true, true,
         [](const std::string& journal, const std::string&, const std::string& at, const std::string& length) {
             return "the replace was cut short while writing it; its original content is kept in \"" + journal +
                    "/originals\", " + length + " bytes from byte " + at;
         },
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Journals are kept when a file could not be restored, so the one from the case before is
        // removed; otherwise the first name might not be this case's journal.
        fs::remove_all(Undo);
        Tree.Write("a.txt", "one cat");
        ASSERT_EQ(Replace(), 1);
        const std::string journal = Undo + "/" + Names(Undo)[0];
        std::vector<std::string> lines = ManifestLines(journal), kept;
        std::string id, at, length;
        // One file was replaced, so one "P" line supplies the number, start and length that the
        // expected reason quotes. The "W" line is left out of the kept lines only where the case
        // asks for it.
        for (const std::string& line : lines) {
            const std::vector<std::string> f = Fields(line);
            if (f[0] == "P") {
                id = f[1];
                at = f[11];
                length = f[12];
            }
            if (!(c.CutShort && f[0] == "W")) kept.push_back(line);
        }
        WriteManifest(State, journal, kept);
        // The original "one cat" has seven bytes, so three cannot hold it.
        if (c.OriginalsTruncated) fs::resize_file(journal + "/originals", 3);
        Tree.Write("a.txt", "one dog");  // as the replace left it

        const std::string reason = c.Reason(journal, id, at, length);
        for (int undo = 0; undo < 2; ++undo) {  // the same again, the copy made by the first in place
            const TUndoOutcome undone = UndoLastReplace(Undo);
            EXPECT_EQ(undone.Restored.size(), 0u);
            EXPECT_EQ(Listed(undone.Untouched, Tree.Path()), "~/a.txt: " + reason + "\n");
            // An undo that restores nothing keeps the same journal, so the second round meets the
            // same entry again.
            EXPECT_EQ(U8(undone.KeptJournal), journal);
            EXPECT_EQ(Bytes("a.txt"), "one dog");
            EXPECT_EQ(fs::exists(journal + "/" + id), c.CopiedOut);
            if (c.CopiedOut) {
                EXPECT_EQ(ReadBytes(journal + "/" + id), "one cat");
            }
        }
    }
}

TEST_P(UndoJournalTest, AFileBackAsTheReplaceLeftItIsRestored) {
    // Same file, same bytes after an edit and its reversal: exactly as the
    // replace left it.
    Tree.Write("a.txt", "cat");
    ASSERT_EQ(Replace(), 1);
    // Both writes keep the file and its length and end at "dog". That it was written to since the
    // replace is thus no reason by itself to leave it alone.
    for (const char* bytes : {"hog", "dog"}) {
        FILE* f = std::fopen((Tree / "a.txt").c_str(), "r+");
        ASSERT_NE(f, nullptr);
        std::fputs(bytes, f);
        std::fclose(f);
    }
    EXPECT_EQ(UndoLastReplace(Undo).Restored.size(), 1u);
    EXPECT_EQ(Bytes("a.txt"), "cat");
}

TEST_P(UndoJournalTest, AManifestNamingAnotherFileWritesNothingThere) {
    Tree.Write("a.txt", "cat");
    Tree.Write("b.txt", "cat");
    TempDir elsewhere;
    // The victim holds "dog", just what the replace leaves in a file, so a check of the content
    // alone would accept it as the file to restore.
    elsewhere.Write("victim.txt", "dog");
    ASSERT_EQ(Replace(), 2);
    const std::string journal = Undo + "/" + Names(Undo)[0];
    std::string manifest = ReadBytes(journal + "/manifest");
    // The path of a.txt turned into that of the victim, and b.txt's folder
    // into "..".
    auto hex = [](const std::string& s) {
        std::string out;
        // The bytes are taken as unsigned, since a negative char shifted right would index before
        // the table.
        for (unsigned char c : s) {
            static constexpr char d[] = "0123456789abcdef";
            out += d[c >> 4];
            out += d[c & 15];
        }
        return out;
    };
    // The manifest is searched for both forms: the whole path of a.txt, and for b.txt the bare
    // name, which follows a "-" where its folder stands.
    const std::string a = hex(Tree / "a.txt"), b = hex("b.txt");
    ASSERT_NE(manifest.find(a), std::string::npos);
    manifest.replace(manifest.find(a), a.size(), hex(elsewhere / "victim.txt"));
    ASSERT_NE(manifest.find("- " + b), std::string::npos);
    // The 2 covers the "- " before the name. The entry then leads from the root to its parent
    // folder, while its name stays as it was.
    manifest.replace(manifest.find("- " + b), 2 + b.size(), hex("..") + " " + b);
    {
        FILE* f = std::fopen((journal + "/manifest").c_str(), "w");
        std::fwrite(manifest.data(), 1, manifest.size(), f);
        std::fclose(f);
    }
    const TUndoOutcome undone = UndoLastReplace(Undo);
    EXPECT_EQ(undone.Restored.size(), 0u);
    ASSERT_EQ(undone.Untouched.size(), 2u);
    for (const TUntouchedFile& f : undone.Untouched)
        EXPECT_EQ(U8(f.Reason), "its entry in the journal does not name this file");
    EXPECT_EQ(ReadBytes(elsewhere / "victim.txt"), "dog");
    EXPECT_EQ(Bytes("a.txt"), "dog");
    EXPECT_EQ(Bytes("b.txt"), "dog");
}

TEST_P(UndoJournalTest, AJournalThatCannotBeBegunStopsTheReplaceBeforeAnyFile) {
    Tree.Write("a.txt", "cat");
    TempDir planted;
    struct TCase {
        const char* Name;
        std::function<void()> Make;
        std::string Reason;
    };
    // In the first two cases a link leads the journal's path into another folder, once at each
    // level; in the third a plain file stands where the folder should be.
    const std::vector<TCase> cases = {
        {"folder planted as a link", [&] { State.Symlink(planted.Path(), "Trawlix"); },
         "\"Trawlix\" is a link or no folder"},
        {"undo folder planted as a link",
         [&] {
             State.MakeDir("Trawlix");
             State.Symlink(planted.Path(), "Trawlix/undo");
         },
         "\"undo\" is a link or no folder"},
        {"a file in its place", [&] { State.Write("Trawlix", "x"); }, "\"Trawlix\" is a link or no folder"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // remove_all deletes a link itself and not what it points to, so the planted folder
        // outlives the case before.
        fs::remove_all(State / "Trawlix");
        c.Make();
        TTrawlixerNode* root = F.Search(Tree.Path16(), u"cat");
        try {
            auto journal = TUndoJournal::Begin(Undo, root->RootPath());
            // Reached only if Begin wrongly succeeds. The replace would then change a.txt, and the
            // check of its bytes below would fail as well.
            root->ReplaceAll(u"dog", nullptr, nullptr, {}, journal.get());
            ADD_FAILURE() << "the journal was begun";
        } catch (const Exception& e) {
            EXPECT_EQ(U8(e.Message()), "Cannot keep the undo journal in \"" + Undo + "\": " + c.Reason +
                                           ". Nothing was replaced");
        }
        EXPECT_EQ(Bytes("a.txt"), "cat");
        // Nothing may have been made on the far side of the link, not even an empty folder.
        EXPECT_EQ(Names(planted.Path()), std::vector<std::string>{});
    }
}

TEST_P(UndoJournalTest, AnOriginalThatCannotBeKeptLeavesItsFileUnwritten) {
    Tree.Write("a.txt", "cat");
    Tree.Write("b.txt", "cat");
    TTrawlixerNode* root = F.Search(Tree.Path16(), u"cat");
    root->Settings.ReplaceThreads = GetParam();
    auto journal = TUndoJournal::Begin(Undo, root->RootPath());
    // The journal folder vanishes under the replace.
    fs::remove_all(U8(journal->Path()));
    try {
        root->ReplaceAll(u"dog", nullptr, nullptr, {}, journal.get());
        ADD_FAILURE() << "the replace went on without its journal";
    } catch (const Exception& e) {
        // The message is searched for its fixed parts, since which of the two files fails first
        // may depend on the threads. The count of 0 holds either way: without the folder no
        // original can be kept, so no file gets written.
        EXPECT_NE(U8(e.Message()).find("in the undo journal"), std::string::npos) << U8(e.Message());
        EXPECT_NE(U8(e.Message()).find("The file was not written. 0 file(s) had already been changed"),
                  std::string::npos)
            << U8(e.Message());
    }
    EXPECT_EQ(Bytes("a.txt"), "cat");
    EXPECT_EQ(Bytes("b.txt"), "cat");
}

TEST_P(UndoJournalTest, OnlyTheNewestJournalsWithinTheLimitsAreKept) {
    Tree.Write("a.txt", "cat");
    // Five replaces that each change the file; three journals at most.
    const TUndoLimits three{3, uint64_t(1) << 30};
    // The bytes after the five replaces are "cat!", "cat!", "cat!!", "cat!!" and "cat!!!".
    // Replacing "cat" by itself leaves the bytes equal, but it still returns 1 and gets its own
    // journal.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Replace(i % 2 ? u"cat" : u"cat!", three), 1);
    std::vector<std::string> journals = Names(Undo);
    ASSERT_EQ(journals.size(), 3u);
    // The newest three: undoing them goes back to the bytes that the second
    // replace left, one undo after the other.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(UndoLastReplace(Undo).Restored.size(), 1u) << i;
    // The three undos take back the fifth, fourth and third replace: "cat!!!" to "cat!!", the same
    // bytes once more, then "cat!".
    EXPECT_EQ(Bytes("a.txt"), "cat!");

    // By bytes: each journal holds about 100 KB; 150 KB keep the newest
    // only, which is kept even when it alone is over.
    fs::remove_all(Undo);
    Tree.Write("a.txt", std::string(100000, 'c') + "cat");
    // The count limit of 10 plays no part here. Two originals of 100003 bytes come to 200006, over
    // the 150000 allowed, so each replace pushes out the journal before it.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Replace(u"cat", {10, 150000}), 1);
    EXPECT_EQ(Names(Undo).size(), 1u);
    ASSERT_EQ(Replace(u"cat", {10, 1000}), 1);
    journals = Names(Undo);
    EXPECT_EQ(journals.size(), 1u);
}

// The helper begins a journal before ReplaceAll knows that nothing matches, so a journal that
// received no original must not stay behind as something to undo.
TEST_P(UndoJournalTest, AReplaceThatChangesNothingLeavesNoJournal) {
    Tree.Write("a.txt", "dog");
    EXPECT_EQ(Replace(), 0);
    EXPECT_EQ(Names(Undo), std::vector<std::string>{});
}

// Runs every test of the class with one thread and with eight; the names end in "threads1" and
// "threads8", so a failure shows which it was.
INSTANTIATE_TEST_SUITE_P(Threads, UndoJournalTest, ::testing::Values(1, 8),
                         [](const auto& info) { return "threads" + std::to_string(info.param); });
#endif

}  // namespace

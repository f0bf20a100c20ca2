// Replace in all files of a search, through real searches over exact-byte
// files: what is written (marks, encodings, every byte outside the matches),
// what is left alone (files that cannot be read or would not encode back to
// their bytes), how a failing write or expression ends the run, and what
// happens to the file nodes and the update bracket.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <csignal>
#include <clocale>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/files/TextFile.h"
#include "engine/platform/Platform.h"
#include "results/TrawlixNodes.h"
#include "results/TreeNodes.h"
#include "support/SearchFixture.h"
#include "support/TempDir.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

// "cat" in UTF-16LE code units, for building marked files by hand.
const std::string kCat16("c\0a\0t\0", 6);

struct TFileId {
    uint64_t Dev = 0;
    uint64_t Ino = 0;
    bool operator==(const TFileId&) const = default;
};

// Saving goes through a new file renamed over the old one, so a written file
// has a new inode and an untouched one keeps its own.
TFileId IdOf(const std::string& path) {
    TFileStatus st;
    if (!PathStatus(path, false, st)) return {};
    return {st.Id.Device, st.Id.Inode};
}

bool Exists(const std::string& path) {
    TFileStatus st;
    return PathStatus(path, false, st);
}

// Counts the bracket and notes every removal made outside it.
class TBracketLog : public ITreeObserver {
public:
    explicit TBracketLog(TTreeNodes& nodes) : FNodes(nodes) {}
    int Begun = 0;
    int Ended = 0;
    int Removals = 0;
    int RemovalsOutside = 0;
    void BeginInsert(TTreeNode*, int, int) override {}
    void EndInsert(TTreeNode*, int, int) override {}
    void BeginRemove(TTreeNode*, int, int) override {
        ++Removals;
        if (FNodes.UpdateCount() == 0) ++RemovalsOutside;
    }
    void EndRemove(TTreeNode*, int, int) override {}
    void Changed(TTreeNode*) override {}
    void ExpandedChanged(TTreeNode*) override {}
    void UpdateBegun() override { ++Begun; }
    void UpdateEnded() override { ++Ended; }

private:
    TTreeNodes& FNodes;
};

// Every name below folder, hidden ones included, with each regular file's
// bytes: "name = bytes", one a line, sorted.
std::string TreeText(const std::string& folder) {
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string rel = e.path().string().substr(folder.size());
        if (e.is_symlink()) lines.push_back(rel + " -> link");
        else if (e.is_regular_file()) lines.push_back(rel + " = " + Escaped(ReadBytes(e.path().string())));
        else lines.push_back(rel + (e.is_directory() ? "/" : " (special)"));
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

class ReplaceAllTest : public ::testing::Test {
protected:
    // Files without a mark follow the locale; in the C locale that is the
    // lossless UTF-8 mapping, the same on every machine.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr); }

    std::string Bytes(const std::string& relative) const { return Escaped(ReadBytes(Dir / relative)); }

    // The file paths of the match nodes below root, in tree order.
    static std::vector<std::u16string> FilePaths(TTreeNode* root) {
        std::vector<std::u16string> paths;
        for (TTreeNode* n = root->GetFirstChild(); n && n != root->GetNextSibling(); n = n->GetNext())
            if (auto* m = dynamic_cast<TTrawlixMatchNode*>(n)) paths.push_back(m->FilePath());
        return paths;
    }

    // Gives a file node line children as opening it would, without depending
    // on how its lines are listed.
    void AddLineNodes(TTrawlixMatchNode* file, int count) {
        for (int i = 0; i < count; ++i) F.Nodes.AddChild(file, u"line", &MakeNodeOf<TTrawlixLineNode>);
    }

    TempDir Dir;
    TSearchFixture F;
};

// ---------------------------------------------------------------------------
// Writing

TEST_F(ReplaceAllTest, ThreeEncodingsInNestedFoldersKeepTheirMarks) {
    // A surrogate pair and CR LF in UTF-16, a two-byte character in UTF-8.
    Dir.Write("top/u16.txt", std::string("\xFF\xFE", 2) + kCat16 + std::string("\r\0\n\0\x3D\xD8\x00\xDE", 8) + kCat16);
    Dir.Write("top/mid/u8.txt", "\xEF\xBB\xBF" "a cat \xC3\xA9\r\ncat");
    Dir.Write("top/mid/deep/plain.txt", "cat\ncatcat\n");
    Dir.Write("top/mid/none.txt", "dog\n");

    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat");
    ASSERT_EQ(FilePaths(root).size(), 3u) << F.Dump(root, Dir.Path16());
    const std::string before = F.Dump(root, Dir.Path16());
    AddLineNodes(F.FindFile(root, u"u16.txt"), 2);
    AddLineNodes(F.FindFile(root, u"u8.txt"), 1);
    AddLineNodes(F.FindFile(root, u"plain.txt"), 2);

    EXPECT_EQ(root->ReplaceAll(u"dog"), 3);

    const std::string dog16("d\0o\0g\0", 6);
    EXPECT_EQ(Bytes("top/u16.txt"),
              Escaped(std::string("\xFF\xFE", 2) + dog16 + std::string("\r\0\n\0\x3D\xD8\x00\xDE", 8) + dog16));
    EXPECT_EQ(Bytes("top/mid/u8.txt"), Escaped("\xEF\xBB\xBF" "a dog \xC3\xA9\r\ndog"));
    EXPECT_EQ(Bytes("top/mid/deep/plain.txt"), Escaped("dog\ndogdog\n"));
    EXPECT_EQ(Bytes("top/mid/none.txt"), Escaped("dog\n"));
    // The line nodes are gone; file and folder texts stay those of the search.
    EXPECT_EQ(F.Dump(root, Dir.Path16()), before);
    EXPECT_EQ(F.Nodes.UpdateCount(), 0);
}

TEST_F(ReplaceAllTest, ReplacementSyntax) {
    struct TCase {
        std::u16string With;
        std::string Expected;
    };
    const std::vector<TCase> cases = {
        {u"", "; \r\n"},
        {u"$2=$1", "v1=k1; v2=k2\r\n"},
        {u"[$&]", "[k1=v1]; [k2=v2]\r\n"},
        {u"$$1", "$1; $1\r\n"},
        {u"<$`>", "<>; <k1=v1; >\r\n"},
        {u"$'", "; k2=v2\r\n; \r\n\r\n"},
        // Line breaks in the replacement go in as typed.
        {u"a\r\nb", "a\r\nb; a\r\nb\r\n"},
    };
    const std::string original = "k1=v1; k2=v2\r\n";
    Dir.Write("f.txt", original);
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"(k\\d)=(v\\d)");
    ASSERT_NE(F.FindFile(root, u"f.txt"), nullptr) << F.Dump(root, Dir.Path16());
    for (const TCase& c : cases) {
        SCOPED_TRACE("replacement " + U8(c.With));
        Dir.Write("f.txt", original);
        EXPECT_EQ(root->ReplaceAll(c.With), 1);
        EXPECT_EQ(Bytes("f.txt"), Escaped(c.Expected));
    }
}

TEST_F(ReplaceAllTest, RootOptionsReachTheExpression) {
    struct TCase {
        const char* Name;
        bool IgnoreCase;
        bool MultiLine;
        std::string Expected;
    };
    // ^ needs multi-line to match after a line break; Cat needs ignore case.
    const std::string content = "cat\nCat x\nthe cat\n";
    const std::vector<TCase> cases = {
        {"plain", false, false, "dog\nCat x\nthe cat\n"},
        {"ignorecase", true, false, "dog\nCat x\nthe cat\n"},
        {"multiline", false, true, "dog\nCat x\nthe cat\n"},
        {"both", true, true, "dog\ndog x\nthe cat\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string rel = std::string(c.Name) + "/f.txt";
        Dir.Write(rel, content);
        TTrawlixerNode* root = F.Search(Dir.Path16(c.Name), u"^cat", ncMatches, u"", u"", c.IgnoreCase, c.MultiLine);
        EXPECT_EQ(root->ReplaceAll(u"dog"), 1);
        EXPECT_EQ(Bytes(rel), Escaped(c.Expected));
    }
}

TEST_F(ReplaceAllTest, UnchangedTextIsStillWrittenAndCounted) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a/u16.txt", std::string("\xFF\xFE", 2) + kCat16 + std::string("\n\0", 2)},
        {"a/u8.txt", "\xEF\xBB\xBF" "cat\r\n"},
        {"plain.txt", "x cat y"},
    };
    for (const auto& [rel, bytes] : files) Dir.Write(rel, bytes);
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat");
    std::vector<TFileId> ids;
    for (const auto& f : files) ids.push_back(IdOf(Dir / f.first));

    EXPECT_EQ(root->ReplaceAll(u"cat"), 3);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].first);
        EXPECT_EQ(Bytes(files[i].first), Escaped(files[i].second));
        EXPECT_NE(IdOf(Dir / files[i].first), ids[i]) << "not written";
    }
    EXPECT_EQ(root->ReplaceAll(u"$&"), 3);
    for (const auto& [rel, bytes] : files) EXPECT_EQ(Bytes(rel), Escaped(bytes)) << rel;
}

TEST_F(ReplaceAllTest, EveryByteOutsideTheMatchesStays) {
    struct TCase {
        const char* Name;
        std::string Before;
        std::string After;
    };
    const std::vector<TCase> cases = {
        // Line ends of every kind, NUL, tab, no final line end.
        {"ends.txt", std::string("cat\r\n\r\rcat\n\0\tcat", 16), std::string("X\r\n\r\rX\n\0\tX", 10)},
        // Bytes that are not UTF-8 in a file without a mark come back as they were.
        {"invalid.txt", "\x80" "cat\xC3(\xFF\xFE" "cat\xED\xA0\x80\r\n\xF5",
         "\x80" "X\xC3(\xFF\xFE" "X\xED\xA0\x80\r\n\xF5"},
        // A lone surrogate in UTF-16 is a code unit like any other.
        {"lone16.txt", std::string("\xFF\xFE\x00\xD8", 4) + kCat16 + std::string("\r\0", 2),
         std::string("\xFF\xFE\x00\xD8X\0\r\0", 8)},
        // A marked UTF-8 file may hold NUL and characters beyond the BMP.
        {"mark8.txt", std::string("\xEF\xBB\xBF\xF0\x9F\x98\x80" "cat\0cat", 14),
         std::string("\xEF\xBB\xBF\xF0\x9F\x98\x80X\0X", 10)},
    };
    for (const TCase& c : cases) Dir.Write(c.Name, c.Before);
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat");
    ASSERT_EQ(FilePaths(root).size(), cases.size()) << F.Dump(root, Dir.Path16());

    std::vector<TUntouchedFile> untouched;
    EXPECT_EQ(root->ReplaceAll(u"X", &untouched), static_cast<int32_t>(cases.size()));
    EXPECT_TRUE(untouched.empty()) << U8(untouched.front().Path) << ": " << U8(untouched.front().Reason);
    for (const TCase& c : cases) EXPECT_EQ(Bytes(c.Name), Escaped(c.After)) << c.Name;
}

// ---------------------------------------------------------------------------
// Files left alone

#ifndef _WIN32  // FIFOs and sparse growth
TEST_F(ReplaceAllTest, FilesThatCannotBeReadOrWrittenBackStayAsTheyWere) {
    // Each file matches during the search; `after` changes it behind the
    // search's back. keep says what must still be there afterwards.
    struct TCase {
        const char* Name;
        std::string Bytes;
        std::u16string Reason;
        std::function<void(const std::string& path)> After;
    };
    const std::vector<TCase> cases = {
        {"broken8.txt", "\xEF\xBB\xBF" "cat \xC3\x28 \xE2\x82", u"broken UTF-8 sequences", nullptr},
        {"deleted.txt", "cat", u"no longer exists", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }},
        // Grown past what is ever read: the search saw it small.
        {"huge.txt", "cat", u"cannot be read",
         [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), off_t(1) << 31), 0); }},
        {"fifo.txt", "cat", u"not a regular file",
         [](const std::string& p) {
             ASSERT_EQ(::unlink(p.c_str()), 0);
             ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
         }},
    };
    for (const TCase& c : cases) Dir.Write(c.Name, c.Bytes);
    Dir.Write("good.txt", "a cat");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat");
    ASSERT_EQ(FilePaths(root).size(), cases.size() + 1) << F.Dump(root, Dir.Path16());

    std::vector<TUntouchedFile> expected;
    std::vector<TFileId> ids;
    for (const TCase& c : cases) {
        if (c.After) c.After(Dir / c.Name);
        expected.push_back({Dir.Path16(c.Name), c.Reason});
        ids.push_back(IdOf(Dir / c.Name));
    }
    auto check = [&] {
        for (size_t i = 0; i < cases.size(); ++i) {
            const TCase& c = cases[i];
            SCOPED_TRACE(c.Name);
            const std::string path = Dir / c.Name;
            EXPECT_EQ(IdOf(path), ids[i]) << "written";
            if (std::string(c.Name) == "deleted.txt") {
                EXPECT_FALSE(Exists(path)) << "created";
            } else if (std::string(c.Name) == "huge.txt") {
                struct stat st {};
                ASSERT_EQ(::stat(path.c_str(), &st), 0);
                EXPECT_EQ(st.st_size, off_t(1) << 31);
                std::FILE* f = std::fopen(path.c_str(), "rb");
                ASSERT_NE(f, nullptr);
                char head[4] = {};
                EXPECT_EQ(std::fread(head, 1, 4, f), 4u);
                std::fclose(f);
                EXPECT_EQ(Escaped(std::string(head, 4)), Escaped(std::string("cat\0", 4)));
            } else if (std::string(c.Name) == "fifo.txt") {
                struct stat st {};
                ASSERT_EQ(::lstat(path.c_str(), &st), 0);
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
            } else {
                EXPECT_EQ(Bytes(c.Name), Escaped(c.Bytes));
            }
        }
    };

    // Without a list the files are passed over just the same.
    EXPECT_EQ(root->ReplaceAll(u"dog"), 1);
    check();
    EXPECT_EQ(Bytes("good.txt"), Escaped("a dog"));

    std::vector<TUntouchedFile> untouched;
    EXPECT_EQ(root->ReplaceAll(u"dog", &untouched), 1);
    check();
    ASSERT_EQ(untouched.size(), expected.size());
    // The list follows tree order, which for files of one folder is by name.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return CompareText(a.Path, b.Path) < 0; });
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(U8(untouched[i].Path), U8(expected[i].Path));
        EXPECT_EQ(U8(untouched[i].Reason), U8(expected[i].Reason)) << U8(expected[i].Path);
    }
    EXPECT_EQ(F.Nodes.UpdateCount(), 0);
}
#endif

#ifndef _WIN32  // links and renames by POSIX calls
// Between the search and the replace, another user aims the replace at
// files outside the tree: a file becomes a link to a file outside, another
// is renamed over, a folder becomes a link to a folder outside, and another
// folder is swapped for a real folder moved in from outside. The replace
// writes none of them, says why, and changes nothing outside the tree; the
// file left as it was is written.
TEST_F(ReplaceAllTest, FilesAndFoldersSwappedSinceTheSearchAreLeftAlone) {
    TempDir outside;
    outside.Write("secret.txt", "cat outside\n");
    outside.Write("linked/f.txt", "cat outside\n");
    outside.Write("real/f.txt", "cat outside\n");
    for (const char* name : {"tree/keep.txt", "tree/link.txt", "tree/renamed.txt", "tree/a/f.txt", "tree/b/f.txt"})
        Dir.Write(name, "cat\n");
    TTrawlixerNode* root = F.Search(Dir.Path16("tree"), u"cat");
    ASSERT_EQ(FilePaths(root).size(), 5u) << F.Dump(root, Dir.Path16());
    const std::string tree = Dir / "tree";
    ASSERT_EQ(::unlink((tree + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "secret.txt").c_str(), (tree + "/link.txt").c_str()), 0);
    Dir.Write("new.txt", "cat new\n");
    ASSERT_EQ(::rename((Dir / "new.txt").c_str(), (tree + "/renamed.txt").c_str()), 0);
    ASSERT_EQ(::rename((tree + "/a").c_str(), (Dir / "a-away").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "linked").c_str(), (tree + "/a").c_str()), 0);
    ASSERT_EQ(::rename((tree + "/b").c_str(), (Dir / "b-away").c_str()), 0);
    ASSERT_EQ(::rename((outside / "real").c_str(), (tree + "/b").c_str()), 0);
    const std::string outsideBefore = TreeText(outside.Path());

    std::vector<TUntouchedFile> untouched;
    std::vector<std::u16string> changed;
    EXPECT_EQ(root->ReplaceAll(u"dog", &untouched, &changed), 1);
    std::vector<std::string> left;
    for (const auto& u : untouched) left.push_back(U8(u.Path).substr(tree.size()) + ": " + U8(u.Reason));
    EXPECT_EQ(left, (std::vector<std::string>{
                        "/a/f.txt: its folder was replaced since the search",
                        "/b/f.txt: its folder was replaced since the search",
                        "/link.txt: replaced by another file since the search",
                        "/renamed.txt: replaced by another file since the search",
                    }));
    EXPECT_EQ(TreeText(outside.Path()), outsideBefore);
    EXPECT_EQ(TreeText(tree + "/b"), "/f.txt = cat outside\\x0a\n");
    EXPECT_EQ(Bytes("tree/keep.txt"), Escaped("dog\n"));
    EXPECT_EQ(Bytes("tree/renamed.txt"), Escaped("cat new\n"));
    EXPECT_EQ(Bytes("a-away/f.txt"), Escaped("cat\n"));
    EXPECT_EQ(TreeText(Dir.Path()).find(".trawlix-"), std::string::npos) << TreeText(Dir.Path());
}

// A link to a folder elsewhere that the search followed is followed again:
// the files found through it are the search's own and are written.
TEST_F(ReplaceAllTest, AFolderLinkTheSearchFollowedIsFollowedAgain) {
    TempDir elsewhere;
    elsewhere.Write("docs/f.txt", "cat\n");
    Dir.Write("own.txt", "cat\n");
    ASSERT_EQ(::symlink((elsewhere / "docs").c_str(), (Dir / "docs").c_str()), 0);
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat");
    ASSERT_EQ(FilePaths(root).size(), 2u) << F.Dump(root, Dir.Path16());
    std::vector<TUntouchedFile> untouched;
    EXPECT_EQ(root->ReplaceAll(u"dog", &untouched), 2);
    EXPECT_TRUE(untouched.empty()) << U8(untouched.front().Path) << ": " << U8(untouched.front().Reason);
    EXPECT_EQ(ReadBytes(elsewhere / "docs/f.txt"), "dog\n");
    EXPECT_EQ(Bytes("own.txt"), Escaped("dog\n"));
}

// A written file is the one its node stands for from then on: replacing the
// same results again reaches it, although its new content took the old
// file's place under a new inode.
TEST_F(ReplaceAllTest, ASecondReplaceOfTheSameResultsReachesTheWrittenFiles) {
    Dir.Write("a/f.txt", "cat\n");
    Dir.Write("g.txt", "cat\n");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat|dog");
    const TFileId before = IdOf(Dir / "g.txt");
    EXPECT_EQ(root->ReplaceAll(u"dog"), 2);
    EXPECT_NE(IdOf(Dir / "g.txt"), before);
    std::vector<TUntouchedFile> untouched;
    EXPECT_EQ(root->ReplaceAll(u"bird", &untouched), 2);
    EXPECT_TRUE(untouched.empty()) << U8(untouched.front().Path) << ": " << U8(untouched.front().Reason);
    EXPECT_EQ(Bytes("a/f.txt"), Escaped("bird\n"));
    EXPECT_EQ(Bytes("g.txt"), Escaped("bird\n"));
}

#endif
#ifndef _WIN32  // permission bits, root and file-size limits
TEST_F(ReplaceAllTest, UnreadableFileIsNotEmptied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file; the grown and vanished files cover this";
    Dir.Write("secret.txt", "cat");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat");
    ASSERT_NE(F.FindFile(root, u"secret.txt"), nullptr);
    ASSERT_EQ(::chmod((Dir / "secret.txt").c_str(), 0), 0);
    std::vector<TUntouchedFile> untouched;
    EXPECT_EQ(root->ReplaceAll(u"dog", &untouched), 0);
    ASSERT_EQ(::chmod((Dir / "secret.txt").c_str(), 0644), 0);
    EXPECT_EQ(Bytes("secret.txt"), Escaped("cat"));
    ASSERT_EQ(untouched.size(), 1u);
    EXPECT_EQ(U8(untouched[0].Reason), "cannot be read");
}
#endif

// ---------------------------------------------------------------------------
// Errors end the run

#ifndef _WIN32  // permission bits, root and file-size limits
TEST_F(ReplaceAllTest, FilesThatCannotBeWrittenAreLeftAndTheOthersReplaced) {
    // Checked before anything is written: b.txt is read-only, y.txt in a
    // folder that takes no new file from this user (only a non-root user is
    // held back by that).
    const bool root = ::geteuid() == 0;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "y/y.txt", "z/z.txt"}) Dir.Write(name, "cat");
    TTrawlixerNode* search = F.Search(Dir.Path16(), u"cat");
    AddLineNodes(F.FindFile(search, u"b.txt"), 1);
    ASSERT_EQ(::chmod((Dir / "b.txt").c_str(), 0444), 0);
    if (!root) {
        ASSERT_EQ(::chmod((Dir / "y").c_str(), 0555), 0);
    }
    const TFileId bId = IdOf(Dir / "b.txt");

    std::vector<TUntouchedFile> untouched;
    std::vector<std::u16string> changed;
    EXPECT_EQ(search->ReplaceAll(u"dog", &untouched, &changed), root ? 5 : 4);
    if (!root) ::chmod((Dir / "y").c_str(), 0755);
    EXPECT_EQ(F.Nodes.UpdateCount(), 0);
    for (const char* name : {"a.txt", "c.txt", "d.txt", "z/z.txt"}) EXPECT_EQ(Bytes(name), Escaped("dog")) << name;
    EXPECT_EQ(Bytes("b.txt"), Escaped("cat"));
    EXPECT_EQ(IdOf(Dir / "b.txt"), bId);
    EXPECT_FALSE(F.FindFile(search, u"b.txt")->HasChildren());
    std::vector<std::string> left;
    for (const auto& u : untouched) left.push_back(U8(u.Path) + ": " + U8(u.Reason));
    std::vector<std::string> expected = {Dir / "b.txt: read-only"};
    if (!root) expected.insert(expected.begin(), Dir / "y/y.txt: its folder does not let this user add a file");
    EXPECT_EQ(left, expected);
    EXPECT_EQ(changed.size(), root ? 5u : 4u);
}
#endif

#ifndef _WIN32  // hard and symbolic links made from the test (WindowsFilesTest covers Windows links)
TEST_F(ReplaceAllTest, AFileReachedByManyPathsIsWrittenOnce) {
    // Symbolic and hard links to one file, each found as a file of its own.
    Dir.Write("real.txt", "foo\n");
    Dir.Symlink("real.txt", "link.txt");
    Dir.Write("a/f.txt", "foo\n");
    ASSERT_EQ(::link((Dir / "a/f.txt").c_str(), (Dir / "a/hard.txt").c_str()), 0);
    Dir.Symlink("../real.txt", "a/up.txt");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"foo");
    ASSERT_EQ(FilePaths(root).size(), 5u) << F.Dump(root, Dir.Path16());
    std::vector<std::u16string> changed;
    EXPECT_EQ(root->ReplaceAll(u"foo+", nullptr, &changed), 2);
    EXPECT_EQ(changed.size(), 2u);
    EXPECT_EQ(Bytes("real.txt"), Escaped("foo+\n"));
    EXPECT_EQ(Bytes("a/f.txt"), Escaped("foo+\n"));
    EXPECT_EQ(Bytes("a/hard.txt"), Escaped("foo+\n"));
    struct stat st {};
    ASSERT_EQ(::lstat((Dir / "link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}
#endif

TEST_F(ReplaceAllTest, ExpressionErrorEndsTheRun) {
    // One file after the other: nothing after the failing file is touched.
    Dir.Write("a/1.txt", "aa");
    Dir.Write("b/2.txt", "aa");
    Dir.Write("c/3.txt", "aa");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"(a+)+$");
    root->Settings.ReplaceThreads = 1;
    ASSERT_EQ(FilePaths(root).size(), 3u) << F.Dump(root, Dir.Path16());
    // Catastrophic backtracking on the second file's new text.
    Dir.Write("b/2.txt", std::string(40, 'a') + "b");
    const TFileId thirdId = IdOf(Dir / "c/3.txt");
    TBracketLog log(F.Nodes);
    F.Nodes.SetObserver(&log);

    EXPECT_THROW(root->ReplaceAll(u"x"), Exception);
    F.Nodes.SetObserver(nullptr);
    EXPECT_EQ(F.Nodes.UpdateCount(), 0);
    EXPECT_EQ(log.Begun, 1);
    EXPECT_EQ(log.Ended, 1);
    EXPECT_EQ(Bytes("a/1.txt"), Escaped("x"));
    EXPECT_EQ(Bytes("b/2.txt"), Escaped(std::string(40, 'a') + "b"));
    EXPECT_EQ(Bytes("c/3.txt"), Escaped("aa"));
    EXPECT_EQ(IdOf(Dir / "c/3.txt"), thirdId);
}

// ---------------------------------------------------------------------------
// The walk and the nodes

TEST_F(ReplaceAllTest, WalkStaysBelowItsRoot) {
    Dir.Write("one/x/a.txt", "cat");
    Dir.Write("two/b.txt", "cat");
    Dir.Write("three/c.txt", "cat");
    Dir.Write("empty/d.txt", "dog");
    TTrawlixerNode* empty = F.Search(Dir.Path16("empty"), u"cat");
    TTrawlixerNode* one = F.Search(Dir.Path16("one"), u"cat");
    TTrawlixerNode* two = F.Search(Dir.Path16("two"), u"cat");
    TTrawlixerNode* three = F.Search(Dir.Path16("three"), u"cat");
    ASSERT_FALSE(empty->HasChildren()) << F.Dump(empty, Dir.Path16());
    const TFileId dId = IdOf(Dir / "empty/d.txt");

    // A root without files writes nothing, also not its neighbours' files.
    EXPECT_EQ(empty->ReplaceAll(u"1"), 0);
    EXPECT_EQ(F.Nodes.UpdateCount(), 0);
    EXPECT_EQ(IdOf(Dir / "empty/d.txt"), dId);
    EXPECT_EQ(Bytes("one/x/a.txt"), Escaped("cat"));

    EXPECT_EQ(two->ReplaceAll(u"2"), 1);
    EXPECT_EQ(Bytes("one/x/a.txt"), Escaped("cat"));
    EXPECT_EQ(Bytes("two/b.txt"), Escaped("2"));
    EXPECT_EQ(Bytes("three/c.txt"), Escaped("cat"));
    // The last root runs to the end of the tree.
    EXPECT_EQ(three->ReplaceAll(u"3"), 1);
    EXPECT_EQ(Bytes("three/c.txt"), Escaped("3"));
    EXPECT_EQ(one->ReplaceAll(u"1"), 1);
    EXPECT_EQ(Bytes("one/x/a.txt"), Escaped("1"));
    EXPECT_EQ(Bytes("two/b.txt"), Escaped("2"));
    EXPECT_EQ(Bytes("empty/d.txt"), Escaped("dog"));
}

TEST_F(ReplaceAllTest, LineNodesGoInOneBracket) {
    Dir.Write("a/f1.txt", "cat\ncat\n");
    Dir.Write("b/f2.txt", "cat\n");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat");
    AddLineNodes(F.FindFile(root, u"f1.txt"), 2);
    AddLineNodes(F.FindFile(root, u"f2.txt"), 1);
    TBracketLog log(F.Nodes);
    F.Nodes.SetObserver(&log);
    EXPECT_EQ(root->ReplaceAll(u"dog"), 2);
    F.Nodes.SetObserver(nullptr);
    EXPECT_EQ(log.Begun, 1);
    EXPECT_EQ(log.Ended, 1);
    EXPECT_GE(log.Removals, 2);
    EXPECT_EQ(log.RemovalsOutside, 0);
    EXPECT_FALSE(F.FindFile(root, u"f1.txt")->HasChildren());
    EXPECT_FALSE(F.FindFile(root, u"f2.txt")->HasChildren());
}

TEST_F(ReplaceAllTest, OpeningAFileAgainListsItsNewLines) {
    Dir.Write("f.txt", "x\ncat\n");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat");
    TTrawlixMatchNode* file = F.FindFile(root, u"f.txt");
    ASSERT_NE(file, nullptr);
    try {
        file->DoDblClick();
    } catch (const Exception& e) {
        if (U8(e.Message()).find("not built yet") != std::string::npos)
            GTEST_SKIP() << "listing matching lines is not built yet";
        throw;
    }
    ASSERT_TRUE(file->MatchingLinesLoaded());
    ASSERT_EQ(file->Count(), 1);
    ASSERT_GE(file->Lines(), 0);

    EXPECT_EQ(root->ReplaceAll(u"cat\ncat"), 1);
    EXPECT_FALSE(file->HasChildren());
    EXPECT_FALSE(file->MatchingLinesLoaded());
    EXPECT_EQ(file->Lines(), -1);

    file->DoDblClick();
    EXPECT_TRUE(file->MatchingLinesLoaded());
    EXPECT_EQ(file->Count(), 2) << F.Dump(file, Dir.Path16());
}

// ---------------------------------------------------------------------------
// Writing on several threads

#ifndef _WIN32  // hard and symbolic links made from the test (WindowsFilesTest covers Windows links)
TEST_F(ReplaceAllTest, SeveralThreadsGiveWhatOneThreadGives) {
    // The same tree twice, each changed the same way behind its search's
    // back, then replaced on one thread and on eight.
    auto make = [&](const std::string& top) {
        for (int d = 0; d < 6; ++d)
            for (int f = 0; f < 12; ++f)
                Dir.Write(top + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt",
                          "cat " + std::to_string(f) + (f % 2 ? "\r\ncat" : "\n"));
        Dir.Write(top + "/marks/u16.txt", std::string("\xFF\xFE", 2) + kCat16);
        Dir.Write(top + "/marks/broken.txt", "\xEF\xBB\xBF" "cat \xC3\x28");
        Dir.Write(top + "/ro.txt", "cat");
        Dir.Write(top + "/gone.txt", "cat");
        Dir.Write(top + "/grown.txt", "cat");
        Dir.Write(top + "/hard.txt", "cat");
        ASSERT_EQ(::link((Dir / (top + "/hard.txt")).c_str(), (Dir / (top + "/d0/hard2.txt")).c_str()), 0);
        Dir.Symlink("../d1/f1.txt", top + "/marks/link.txt");
    };
    auto spoil = [&](const std::string& top) {
        ASSERT_EQ(::chmod((Dir / (top + "/ro.txt")).c_str(), 0444), 0);
        ASSERT_EQ(::unlink((Dir / (top + "/gone.txt")).c_str()), 0);
        TempDir::Append(Dir / (top + "/grown.txt"), " and more");
    };
    struct TOutcome {
        int64_t Count = 0;
        std::vector<std::string> Untouched, Changed;
        std::string Tree;
    };
    auto run = [&](const std::string& top, int32_t threads) {
        make(top);
        TTrawlixerNode* root = F.Search(Dir.Path16(top), u"cat");
        spoil(top);
        root->Settings.ReplaceThreads = threads;
        std::vector<TUntouchedFile> untouched;
        std::vector<std::u16string> changed;
        TOutcome o;
        o.Count = root->ReplaceAll(u"dog$&", &untouched, &changed);
        const size_t cut = (Dir / top).size();
        for (const auto& u : untouched) o.Untouched.push_back(U8(u.Path).substr(cut) + ": " + U8(u.Reason));
        for (const auto& c : changed) o.Changed.push_back(U8(c).substr(cut));
        o.Tree = TreeText(Dir / top);
        return o;
    };
    const TOutcome one = run("one", 1);
    const TOutcome eight = run("eight", 8);
    EXPECT_EQ(one.Count, 6 * 12 + 3);  // the grid, u16.txt, one of the hard links, d1/f1.txt once
    EXPECT_EQ(eight.Count, one.Count);
    EXPECT_EQ(eight.Untouched, one.Untouched);
    // Read-only, gone, and broken UTF-8 behind a mark.
    EXPECT_EQ(one.Untouched.size(), 3u);
    EXPECT_EQ(eight.Changed, one.Changed);
    EXPECT_EQ(eight.Tree, one.Tree);
    EXPECT_NE(one.Tree.find("/d3/f5.txt = dogcat 5\\x0d\\x0adogcat\n"), std::string::npos) << one.Tree;
    EXPECT_EQ(one.Tree.find(".trawlix-"), std::string::npos) << one.Tree;
}
#endif

#ifndef _WIN32  // permission bits, root and file-size limits
TEST_F(ReplaceAllTest, AFailureInTheMiddleEndsTheParallelRun) {
    // Forty files; the twentieth in tree order fails. Every file before it
    // is written; of those after it, only files already in hand may be, and
    // the message and the list say exactly which.
    struct TCase {
        const char* Name;
        std::string FailingBytes;  // the failing file's content after the search
        std::string Message;       // what the error begins with
        rlim_t SizeLimit;          // RLIM_INFINITY, or the file-size limit standing for a full disk
        std::u16string Pattern, With;
        std::string Written;       // the other files' new content
    };
    const std::vector<TCase> cases = {
        // Catastrophic backtracking on the failing file's new text.
        {"expression", std::string(40, 'a') + "b", "match limit exceeded in file \"", RLIM_INFINITY, u"(a+)+$", u"x",
         "x"},
        // Its new content does not fit.
        {"full disk", std::string(3000, 'a'), "Cannot create file", 4096, u"a", u"xxx", "xxxxxx"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string top = std::string("t") + (c.SizeLimit == RLIM_INFINITY ? "1" : "2");
        auto name = [&](int i) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "/f%02d.txt", i);
            return top + buf;
        };
        for (int i = 0; i < 40; ++i) Dir.Write(name(i), "aa");
        TTrawlixerNode* root = F.Search(Dir.Path16(top), c.Pattern);
        ASSERT_EQ(FilePaths(root).size(), 40u);
        Dir.Write(name(20), c.FailingBytes);

        root->Settings.ReplaceThreads = 6;
        std::vector<std::u16string> changed;
        std::u16string message;
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = old;
        limit.rlim_cur = c.SizeLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        try {
            root->ReplaceAll(c.With, nullptr, &changed);
        } catch (const Exception& e) {
            message = e.Message();
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        ASSERT_FALSE(message.empty()) << "no error";
        EXPECT_EQ(U8(message).rfind(c.Message, 0), 0u) << U8(message);
        EXPECT_NE(U8(message).find(Dir / name(20) + "\". "), std::string::npos) << U8(message);
        std::vector<std::string> written;
        for (int i = 0; i < 40; ++i) {
            const std::string bytes = ReadBytes(Dir / name(i));
            if (i == 20) {
                EXPECT_EQ(Escaped(bytes), Escaped(c.FailingBytes));
            } else if (i < 20) {
                EXPECT_EQ(bytes, c.Written) << name(i);
            } else {
                EXPECT_TRUE(bytes == c.Written || bytes == "aa") << name(i) << ": " << bytes;
            }
            if (bytes == c.Written) written.push_back(Dir / name(i));
        }
        std::vector<std::string> listed;
        for (const auto& p : changed) listed.push_back(U8(p));
        EXPECT_EQ(listed, written);
        EXPECT_NE(U8(message).find(". " + std::to_string(written.size()) + " file(s) had already been changed"),
                  std::string::npos)
            << U8(message);
        EXPECT_EQ(TreeText(Dir / top).find(".trawlix-"), std::string::npos);
        EXPECT_EQ(F.Nodes.UpdateCount(), 0);
    }
}
#endif

#ifndef _WIN32  // its stop condition reads a file that the save holds unshared on Windows, and throws
TEST_F(ReplaceAllTest, StopEndsTheParallelRunAfterTheFilesInHand) {
    // The stop is asked on this thread, before the first file and while the
    // workers write. Asked to stop at once, nothing is written; asked once
    // the first file is written, the files in hand are finished and the
    // count, the list and the files agree.
    constexpr int kFiles = 300;
    auto name = [](int i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "d%d/f%03d.txt", i / 50, i);
        return std::string(buf);
    };
    for (int i = 0; i < kFiles; ++i) Dir.Write(name(i), "cat");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat");
    ASSERT_EQ(FilePaths(root).size(), size_t(kFiles));
    root->Settings.ReplaceThreads = 4;

    int asked = 0;
    EXPECT_EQ(root->ReplaceAll(u"dog", nullptr, nullptr, [&] { return ++asked > 0; }), 0);
    EXPECT_EQ(asked, 1);
    for (int i = 0; i < kFiles; ++i) ASSERT_EQ(ReadBytes(Dir / name(i)), "cat") << name(i);

    std::vector<std::u16string> changed;
    const int64_t count =
        root->ReplaceAll(u"dog", nullptr, &changed, [&] { return ReadBytes(Dir / name(0)) == "dog"; });
    std::set<std::string> listed;
    for (const std::u16string& p : changed) listed.insert(U8(p));
    int written = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string bytes = ReadBytes(Dir / name(i));
        ASSERT_TRUE(bytes == "cat" || bytes == "dog") << name(i);
        written += bytes == "dog";
        EXPECT_EQ(bytes == "dog", listed.count(Dir / name(i)) == 1) << name(i);
    }
    EXPECT_GE(written, 1);
    EXPECT_EQ(count, written);
    EXPECT_EQ(changed.size(), size_t(written));
    EXPECT_EQ(TreeText(Dir.Path()).find(".trawlix-"), std::string::npos);
}
#endif

TEST_F(ReplaceAllTest, ProgressCountsTheFilesAsTheySettle) {
    // Told on this thread before each stop question: the files to write in
    // all, and how many are done with, never more and never fewer than
    // before. One thread tells each file in turn; several end with all of
    // them told at most (the last may settle after the last question).
    constexpr int kFiles = 120;
    for (int i = 0; i < kFiles; ++i) Dir.Write("d" + std::to_string(i % 3) + "/f" + std::to_string(i), "cat");
    Dir.Write("other", "dog");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat");
    for (const int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        root->Settings.ReplaceThreads = threads;
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<int64_t> told;
        bool otherThread = false, otherTotal = false;
        const int64_t written = root->ReplaceAll(u"cat", nullptr, nullptr, [] { return false; }, nullptr,
                                                 [&](int64_t settled, int64_t total) {
                                                     otherThread |= std::this_thread::get_id() != caller;
                                                     otherTotal |= total != kFiles;
                                                     told.push_back(settled);
                                                 });
        EXPECT_EQ(written, kFiles);
        EXPECT_FALSE(otherThread);
        EXPECT_FALSE(otherTotal);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front(), 0);
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        EXPECT_LE(told.back(), kFiles);
        if (threads == 1) {
            ASSERT_EQ(told.size(), size_t(kFiles));
            for (int i = 0; i < kFiles; ++i) EXPECT_EQ(told[i], i);
        }
    }
}

TEST_F(ReplaceAllTest, AStopWhileTheFilesAreCheckedWritesNothing) {
    // Checking many files takes a while as well: stop is asked meanwhile, and
    // a stop then writes nothing and begins no run.
    constexpr int kFiles = 600;
    for (int i = 0; i < kFiles; ++i) Dir.Write("d" + std::to_string(i % 4) + "/f" + std::to_string(i), "cat");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat");
    for (const int32_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        root->Settings.ReplaceThreads = threads;
        int asked = 0, told = 0;
        EXPECT_EQ(root->ReplaceAll(u"dog", nullptr, nullptr, [&] { return ++asked == 2; }, nullptr,
                                   [&](int64_t, int64_t) { ++told; }),
                  0);
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(told, 0);
        for (int i = 0; i < kFiles; ++i)
            ASSERT_EQ(ReadBytes(Dir / ("d" + std::to_string(i % 4) + "/f" + std::to_string(i))), "cat") << i;
    }
}

}  // namespace

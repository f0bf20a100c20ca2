// TSearchFixture. Test thread only.
#include "support/SearchFixture.h"

#include <gtest/gtest.h>

#include "engine/base/PathSeparator.h"
#include "engine/base/Utf.h"
#include "results/TreeText.h"

namespace trawlix::test {

// Runs searches through the result tree on the test's own loop. The constructor makes Loop the
// main dispatcher, StartSearch adds a root and starts it, and Finish turns the loop until that
// root is no longer finding. FindFile and Dump then read the tree that has grown under it.
TSearchFixture::TSearchFixture() {
    SetMainDispatcher(&Loop);
}

TSearchFixture::~TSearchFixture() {
    // Nodes and searches are ended while Loop is still the dispatcher. Loop itself is destroyed
    // after this body, so the dispatcher must be reset here first.
    Nodes.Clear();
    TTrawlixer::TerminateAll();
    SetMainDispatcher(nullptr);
}

TTrawlixerNode* TSearchFixture::StartSearch(const std::u16string& folder, const std::u16string& pattern,
                                            TTrawlixerCountMatches mode, const std::u16string& files,
                                            const std::u16string& notFiles, bool ignoreCase, bool multiLine) {
    auto* root = static_cast<TTrawlixerNode*>(Nodes.Add(nullptr, u"", &MakeNodeOf<TTrawlixerNode>));
    root->Start(TSearchOptions{.Folder = folder,
                               .Files = files,
                               .NotFiles = notFiles,
                               .Pattern = pattern,
                               .IgnoreCase = ignoreCase,
                               .MultiLine = multiLine,
                               .CountMatches = mode});
    return root;
}

bool TSearchFixture::Finish(TTrawlixerNode* root, std::chrono::milliseconds timeout) {
    return Loop.RunUntil([&] { return !root->IsFinding(); }, timeout);
}

TTrawlixerNode* TSearchFixture::Search(const std::u16string& folder, const std::u16string& pattern,
                                       TTrawlixerCountMatches mode, const std::u16string& files,
                                       const std::u16string& notFiles, bool ignoreCase, bool multiLine) {
    TTrawlixerNode* root = StartSearch(folder, pattern, mode, files, notFiles, ignoreCase, multiLine);
    // A timeout is recorded as a failure but does not end the test: the root comes back even if it
    // is still searching.
    EXPECT_TRUE(Finish(root)) << "search did not end";
    return root;
}

TTrawlixMatchNode* TSearchFixture::FindFile(TTreeNode* root, const std::u16string& name) {
    // The walk ends at root's next sibling; without one it runs to the end of the tree.
    TTreeNode* stop = root->GetNextSibling();
    for (TTreeNode* n = root; n && n != stop; n = n->GetNext()) {
        if (auto* m = dynamic_cast<TTrawlixMatchNode*>(n)) {
            const auto& p = m->FilePath();
            auto slash = p.rfind(kPathSeparator);
            // For "a/b.txt" the separator is at 1 and the name starts at 2; a path without a
            // separator is compared whole.
            if (p.substr(slash == std::u16string::npos ? 0 : slash + 1) == name) return m;
        }
    }
    return nullptr;
}

std::string TSearchFixture::Dump(TTreeNode* node, const std::u16string& rootPath, bool images) {
    TTreeTextOptions options;
    options.Images = images;
    std::string text = Utf16ToUtf8(SubtreeText(node, options));
    if (!rootPath.empty()) {
        std::string r = Utf16ToUtf8(rootPath);
        // Replaces the path wherever it occurs, not only at the start of a line. The search begins
        // anew each time, so rootPath must not itself be "~".
        for (size_t pos; (pos = text.find(r)) != std::string::npos;) text.replace(pos, r.size(), "~");
    }
    return text;
}

}  // namespace trawlix::test

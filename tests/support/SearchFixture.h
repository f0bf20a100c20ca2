// Test fixture for the result tree: a node collection, the test's own event
// loop as the UI thread, and a helper that runs one search to its end. Test
// thread only.
#pragma once

#include <chrono>
#include <string>

#include "engine/search/EventLoop.h"
#include "results/TrawlixNodes.h"
#include "results/TreeNodes.h"

namespace trawlix::test {

class TSearchFixture {
public:
    TSearchFixture();
    ~TSearchFixture();

    TEventLoop Loop;
    TTreeNodes Nodes;

    // A new root at the end of the tree, started with these inputs.
    TTrawlixerNode* StartSearch(const std::u16string& folder, const std::u16string& pattern,
                                TTrawlixerCountMatches mode = ncMatches, const std::u16string& files = u"",
                                const std::u16string& notFiles = u"", bool ignoreCase = false,
                                bool multiLine = false);
    // Runs the loop until the root is idle; false on timeout.
    bool Finish(TTrawlixerNode* root, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // StartSearch and Finish in one.
    TTrawlixerNode* Search(const std::u16string& folder, const std::u16string& pattern,
                           TTrawlixerCountMatches mode = ncMatches, const std::u16string& files = u"",
                           const std::u16string& notFiles = u"", bool ignoreCase = false, bool multiLine = false);

    // The first match node in tree order whose file name (last component) is name.
    TTrawlixMatchNode* FindFile(TTreeNode* root, const std::u16string& name);
    // The subtree as UTF-8 text with images, the root path replaced by "~".
    std::string Dump(TTreeNode* node, const std::u16string& rootPath = u"", bool images = true);
};

}  // namespace trawlix::test

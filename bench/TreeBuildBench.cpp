// Builds result trees of growing size straight from notifications, to show
// that placing nodes costs O(n log n): one folder with up to 100,000 matching
// files, and a root with up to 10,000 sub-folders. Prints the time per size;
// the time per node should grow slowly, not linearly.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/base/Utf.h"
#include "engine/search/EventLoop.h"
#include "results/TrawlixNodes.h"

using namespace trawlix;

namespace {

TTrawlixerNode* IdleRoot(TTreeNodes& nodes, TTrawlixerCountMatches mode) {
    auto* root = static_cast<TTrawlixerNode*>(nodes.Add(nullptr, u"", &MakeNodeOf<TTrawlixerNode>));
    root->Start(TSearchOptions{.Folder = u"/nonexistent-trawlix-bench", .Pattern = u"x", .CountMatches = mode});
    root->Abort();
    root->DeleteChildren();
    return root;
}

std::vector<std::u16string> Names(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::u16string> names;
    names.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Shared prefixes and suffix-bearing texts are the hard case for ordering.
        std::string s = "file" + std::to_string(rng() % 1000000) + (rng() % 3 ? ".c" : ".c.orig");
        names.push_back(Utf8ToUtf16(s));
    }
    return names;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    TEventLoop loop;
    SetMainDispatcher(&loop);
    TTreeNodes nodes;

    std::printf("%-34s %10s %10s %14s\n", "case", "nodes", "seconds", "us per node");
    for (int n : {12500, 25000, 50000, 100000}) {
        TTrawlixerNode* root = IdleRoot(nodes, ncMatches);
        auto names = Names(n, 1);
        int32_t vals[] = {3};
        auto t0 = std::chrono::steady_clock::now();
        for (auto& name : names) root->FinderNotify(nmMatchFound, u"/nonexistent-trawlix-bench/big/" + name, vals);
        double s = Seconds(std::chrono::steady_clock::now() - t0);
        std::printf("%-34s %10d %10.3f %14.3f\n", "files in one folder", n, s, s * 1e6 / n);
        root->Delete();
    }
    for (int n : {1250, 2500, 5000, 10000}) {
        TTrawlixerNode* root = IdleRoot(nodes, ncMatches);
        auto names = Names(n, 2);
        int32_t vals[] = {1};
        auto t0 = std::chrono::steady_clock::now();
        const std::u16string base = u"/nonexistent-trawlix-bench/";
        for (auto& name : names) root->FinderNotify(nmFolderFound, base + name, {});
        root->FinderNotify(nmFolderDone, u"/nonexistent-trawlix-bench", {});
        for (auto& name : names) {
            root->FinderNotify(nmProgress, base + name, {});
            root->FinderNotify(nmMatchFound, base + name + u"/hit.txt", vals);
            root->FinderNotify(nmFolderDone, base + name, {});
        }
        double s = Seconds(std::chrono::steady_clock::now() - t0);
        std::printf("%-34s %10d %10.3f %14.3f\n", "sub-folders of the root", n, s, s * 1e6 / n);
        root->Delete();
    }
    TTrawlixer::TerminateAll();
    SetMainDispatcher(nullptr);
    return 0;
}

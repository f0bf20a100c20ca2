// Times one replace in all files of a search, with or without the undo
// journal, so that the journal's own cost can be told apart from the rest:
//
//   replace_bench FOLDER PATTERN REPLACEMENT [--journal=UNDO_FOLDER] [--threads=N]
//
// Prints the search's time and the replace's time (with a journal, its
// Finish included: the pruning of older journals), and the files written.
// Main thread only (the replace's workers are its own).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/search/EventLoop.h"
#include "results/TrawlixNodes.h"
#include "results/TreeNodes.h"
#include "results/UndoJournal.h"

using namespace trawlix;

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER PATTERN REPLACEMENT [--journal=UNDO_FOLDER] [--threads=N]\n", argv[0]);
        return 2;
    }
    std::string journalFolder;
    int32_t threads = 0;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--journal=", 0) == 0) journalFolder = a.substr(10);
        else if (a.rfind("--threads=", 0) == 0) threads = std::atoi(a.c_str() + 10);
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    TEventLoop loop;
    SetMainDispatcher(&loop);
    int status = 0;
    {
        TTreeNodes nodes;
        auto* root = static_cast<TTrawlixerNode*>(nodes.Add(nullptr, u"", &MakeNodeOf<TTrawlixerNode>));
        root->Settings.ReplaceThreads = threads;
        const auto t0 = std::chrono::steady_clock::now();
        root->Start(TSearchOptions{.Folder = Utf8ToUtf16(argv[1]), .Pattern = Utf8ToUtf16(argv[2])});
        loop.RunUntil([&] { return !root->IsFinding(); }, std::chrono::hours(1));
        const auto t1 = std::chrono::steady_clock::now();
        try {
            std::unique_ptr<TUndoJournal> journal;
            if (!journalFolder.empty()) journal = TUndoJournal::Begin(journalFolder, root->RootPath());
            std::vector<TUntouchedFile> untouched;
            const int64_t written = root->ReplaceAll(Utf8ToUtf16(argv[3]), &untouched, nullptr, {}, journal.get());
            const auto t2 = std::chrono::steady_clock::now();
            std::printf("search %.2f s, replace %.2f s (%s journal, threads %d): %lld written, %zu untouched\n",
                        Seconds(t1 - t0), Seconds(t2 - t1), journal ? "with" : "without", threads,
                        static_cast<long long>(written), untouched.size());
        } catch (const Exception& e) {
            std::fprintf(stderr, "%s\n", Utf16ToUtf8(e.Message()).c_str());
            status = 1;
        }
        nodes.Clear();
    }
    TTrawlixer::TerminateAll();
    SetMainDispatcher(nullptr);
    return status;
}

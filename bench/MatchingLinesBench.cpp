// Lists the matching lines of one 100 MB file with a million matching lines,
// to show that a listing stays linear in the text and the matches. Then opens
// the last listed line, whose context walk reads the file up to its end.
// Prints the times and the number of line nodes made. An optional argument
// sets the number of lines (default two million), to compare sizes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/Utf.h"
#include "engine/search/EventLoop.h"
#include "results/TrawlixNodes.h"

using namespace trawlix;

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Lines of about 50 bytes: every other line matches, some matching lines are
// indented with tabs, one line in sixteen ends in CR LF.
std::string FileBytes(long lines) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(lines) * 51u);
    const std::string plain = "the quick brown fox jumps over the lazy dog 01234";
    const std::string hit = "the quick brown fox finds a needle in the hay 0123";
    const std::string tabbed = "\t\tthe quick brown fox finds a needle in the hay 0";
    for (long i = 0; i < lines; ++i) {
        const std::string& line = i % 2 ? (i % 8 == 1 ? tabbed : hit) : plain;
        if (i % 16 == 15) {
            bytes.append(line, 0, line.size() - 1);
            bytes += "\r\n";
        } else {
            bytes += line;
            bytes += '\n';
        }
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const long lines = argc > 1 ? std::atol(argv[1]) : 2000000;
    if (lines < 1) {
        std::fprintf(stderr, "usage: %s [lines]\n", argv[0]);
        return 2;
    }
    std::string folder = (fs::temp_directory_path() / "trawlix-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = folder + "/big.txt";
    {
        const std::string bytes = FileBytes(lines);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("file: %s, %zu bytes\n", path.c_str(), bytes.size());
    }

    int status = 0;
    {
        TEventLoop loop;
        SetMainDispatcher(&loop);
        TTreeNodes nodes;

        auto* root = static_cast<TTrawlixerNode*>(nodes.Add(nullptr, u"", &MakeNodeOf<TTrawlixerNode>));
        auto t0 = std::chrono::steady_clock::now();
        root->Start(TSearchOptions{.Folder = DecodePath(folder), .Pattern = u"needle", .CountMatches = ncMatches});
        loop.RunUntil([&] { return !root->IsFinding(); });
        std::printf("search:        %8.3f s  %s\n", Seconds(std::chrono::steady_clock::now() - t0),
                    Utf16ToUtf8(root->Text()).c_str());

        auto* file = dynamic_cast<TTrawlixMatchNode*>(root->GetFirstChild());
        if (!file) {
            std::fprintf(stderr, "the search found no file\n");
            status = 1;
        } else {
            t0 = std::chrono::steady_clock::now();
            file->DoDblClick();
            const double listing = Seconds(std::chrono::steady_clock::now() - t0);
            std::printf("listing:       %8.3f s  %d line nodes of %d lines\n", listing, file->Count(), file->Lines());

            auto* last = dynamic_cast<TTrawlixLineNode*>(file->GetLastChild());
            if (last) {
                const int before = file->Count();
                t0 = std::chrono::steady_clock::now();
                last->DoDblClick();
                std::printf("context lines: %8.3f s  line %d, %d nodes added\n",
                            Seconds(std::chrono::steady_clock::now() - t0), last->LineNumber(),
                            file->Count() - before);
            }
        }
        nodes.Clear();
        TTrawlixer::TerminateAll();
        SetMainDispatcher(nullptr);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}

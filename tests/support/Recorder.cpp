// TRecorder dump. Test thread only.
#include "support/Recorder.h"

#include <algorithm>

#include "engine/base/Utf.h"

namespace trawlix::test {

// Turns the recorded events into text in one pass. Found and match lines that come after a
// progress line gather in block until another kind of event arrives; the block is then sorted if
// asked and moved to lines, which are joined at the end.
std::string TRecorder::Dump(const std::u16string& root, bool sortBlocks) const {
    auto rel = [&](const std::u16string& path) {
        std::string p = Utf16ToUtf8(path);
        std::string r = Utf16ToUtf8(root);
        if (!r.empty() && p.compare(0, r.size(), r) == 0) p = "~" + p.substr(r.size());
#ifdef _WIN32
        // The dumps read alike everywhere; what separator the job writes is
        // tested on its own.
        for (char& c : p)
            if (c == '\\') c = '/';
#endif
        return p;
    };
    std::vector<std::string> lines;
    std::vector<std::string> block;
    bool inBlock = false;
    auto flush = [&] {
        // Whole lines are sorted as text, so found lines come before match lines, and "match ~/a
        // 10" before "match ~/a 9".
        if (sortBlocks) std::sort(block.begin(), block.end());
        lines.insert(lines.end(), block.begin(), block.end());
        block.clear();
    };
    for (const auto& e : Events) {
        std::string line;
        switch (e.Nm) {
            case nmProgress: line = "progress " + rel(e.Msg); break;
            case nmFolderFound: line = "found " + rel(e.Msg); break;
            case nmFolderDone: line = "folder-done " + rel(e.Msg); break;
            case nmMatchFound:
                line = "match " + rel(e.Msg);
                for (int32_t v : e.Vals) line += " " + std::to_string(v);
                break;
            case nmError: line = "error " + Utf16ToUtf8(e.Msg); break;
            case nmDone: line = "done"; break;
        }
        if (e.Nm == nmFolderFound || e.Nm == nmMatchFound) {
            if (inBlock) {
                block.push_back(line);
                continue;
            }
        } else if (inBlock) {
            // The block goes out before the line that ended it. A second progress line closes the
            // first one's block here and opens its own below.
            flush();
            inBlock = false;
        }
        lines.push_back(line);
        if (e.Nm == nmProgress) inBlock = true;
    }
    // A recording that stops inside a folder still shows what it has gathered.
    if (inBlock) flush();
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace trawlix::test

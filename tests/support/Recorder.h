// A recording notification handler for search-job tests: keeps every
// notification that reaches it, on the thread that runs the event loop, and
// dumps them as stable text relative to a root folder.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/search/Trawlixer.h"

namespace trawlix::test {

struct TRecorded {
    TTrawlixerNotifyMessage Nm;
    std::u16string Msg;
    std::vector<int32_t> Vals;
};

class TRecorder {
public:
    std::vector<TRecorded> Events;
    // Runs before an event is recorded; may raise (the raise is the handler's).
    std::function<void(const TRecorded&)> OnEvent;

    TTrawlixerNotifyEvent Handler() {
        return [this](TTrawlixerNotifyMessage nm, const std::u16string& msg, std::span<const int32_t> vals) {
            TRecorded e{nm, msg, std::vector<int32_t>(vals.begin(), vals.end())};
            Events.push_back(e);
            if (OnEvent) OnEvent(Events.back());
        };
    }
    bool Done() const { return !Events.empty() && Events.back().Nm == nmDone; }

    // One line per event: "progress <path>", "found <path>", "match <path> v1 v2",
    // "folder-done <path>", "error <msg>", "done". Paths have root replaced by
    // "~". With sortBlocks, the lines between a folder's progress and its
    // folder-done are sorted, since the listing order is the file system's.
    std::string Dump(const std::u16string& root, bool sortBlocks = true) const;
};

}  // namespace trawlix::test

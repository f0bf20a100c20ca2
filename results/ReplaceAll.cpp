// Replace in all files of a search. UI thread only.
#include "results/TrawlixNodes.h"

#include "engine/Exception.h"

namespace trawlix {

int32_t TTrawlixerNode::ReplaceAll(const std::u16string&, std::vector<TUntouchedFile>*) {
    throw Exception(std::u16string(u"not built yet"));
}

}  // namespace trawlix

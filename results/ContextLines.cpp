// Context lines around a line node. UI thread only.
#include "results/TrawlixNodes.h"

#include "engine/Exception.h"

namespace trawlix {

void TTrawlixLineNode::DoDblClick() { throw Exception(std::u16string(u"not built yet")); }
void TTrawlixLineNode::UpdateGapMarks() {}

}  // namespace trawlix

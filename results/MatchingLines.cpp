// Matching lines of a file node and DetabLine. UI thread only.
#include "results/TrawlixNodes.h"

#include "engine/Exception.h"

namespace trawlix {

int32_t DetabLine(std::u16string& Line) { throw Exception(std::u16string(u"DetabLine: not built yet")); }
std::u16string LineNodeText(int32_t, const std::u16string&) { throw Exception(std::u16string(u"not built yet")); }
void TTrawlixMatchNode::DoDblClick() { throw Exception(std::u16string(u"not built yet")); }

}  // namespace trawlix

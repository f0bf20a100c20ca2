// Checks shared by the line-node suites. Test thread only.
#pragma once

#include <cstdint>

#include "results/TrawlixNodes.h"

namespace trawlix::test {

// Sets the global tab width for one test and gives the old one back.
class TTabSizeScope {
public:
    explicit TTabSizeScope(int32_t size) : FSaved(TabSize) { TabSize = size; }
    ~TTabSizeScope() { TabSize = FSaved; }

private:
    int32_t FSaved;
};

// Every line child carries the number its text shows and the indentation its
// expanded text starts with, and the numbers strictly increase.
void ExpectLineFieldsMatchTexts(TTreeNode* file);

}  // namespace trawlix::test

// Checks shared by the line-node suites. Test thread only.
#pragma once

#include <cstdint>

#include "results/TrawlixNodes.h"

namespace trawlix::test {

// Every line child carries the number its text shows and the indentation its
// expanded text starts with, and the numbers strictly increase.
void ExpectLineFieldsMatchTexts(TTreeNode* file);

}  // namespace trawlix::test

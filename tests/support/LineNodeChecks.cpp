// Line-node checks. Test thread only.
#include "support/LineNodeChecks.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace trawlix::test {

// Walks the direct children of file in order and parses each one's text back into a number and an
// indentation to hold against the node's fields. A failed ASSERT leaves only this function; the
// calling test runs on.
void ExpectLineFieldsMatchTexts(TTreeNode* file) {
    int32_t previous = 0;
    for (TTreeNode* c = file->GetFirstChild(); c; c = c->GetNextSibling()) {
        auto* line = dynamic_cast<TTrawlixLineNode*>(c);
        ASSERT_NE(line, nullptr) << U8(c->Text());
        const std::u16string& text = c->Text();
        const size_t bullet = text.find(u'\u2022');
        ASSERT_NE(bullet, std::u16string::npos) << U8(text);
        EXPECT_EQ(line->LineNumber(), std::stoi(U8(text.substr(0, bullet)))) << U8(text);
        const std::u16string rest = text.substr(bullet + 1);
        // Blanks alone give npos, so their count is the indentation: three spaces after the bullet
        // mean 3.
        size_t blanks = rest.find_first_not_of(u' ');
        if (blanks == std::u16string::npos) blanks = rest.size();
        EXPECT_EQ(line->IndentLevel(), static_cast<int32_t>(blanks)) << U8(text);
        EXPECT_GT(line->LineNumber(), previous) << U8(text);
        previous = line->LineNumber();
    }
}

}  // namespace trawlix::test

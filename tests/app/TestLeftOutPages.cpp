// What Close says about the blank pages it left out.
#include "app/LeftOutPages.h"

#include <gtest/gtest.h>

namespace pagewren {
namespace {

// Two or more numbers are joined by commas with "and" before the last, and one number takes the
// singular wording; an empty list gives no text at all.
TEST(LeftOutPages, NamesEveryPageLeftOut)
{
    const struct {
        // The numbers appear in the text in the order given here.
        std::vector<std::size_t> numbers;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{4}, "Page 4 was blank and left out."},
        {{4, 8}, "Pages 4 and 8 were blank and left out."},
        {{1, 2, 3}, "Pages 1, 2 and 3 were blank and left out."},
        {{2, 4, 6, 10}, "Pages 2, 4, 6 and 10 were blank and left out."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeftOutPagesText(c.numbers), c.text);
    // A count of 1 takes the singular wording ("The page"), while larger counts name the count.
    EXPECT_EQ(AllPagesBlankText(1),
              "The page was blank: no PDF was made. The job stays open with its page.");
    EXPECT_EQ(AllPagesBlankText(3),
              "All 3 pages were blank: no PDF was made. The job stays open with its pages.");
}

} // namespace
} // namespace pagewren

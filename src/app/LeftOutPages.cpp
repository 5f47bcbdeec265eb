/*
 * Builds the status line's sentences about pages left out as blank, and the one for a job in which
 * every page was blank.
 */
#include "app/LeftOutPages.h"

namespace pagewren {

std::string LeftOutPagesText(const std::vector<std::size_t>& numbers)
{
    if (numbers.empty())
        return "";
    if (numbers.size() == 1)
        return "Page " + std::to_string(numbers.front()) + " was blank and left out.";
    std::string list;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // For {2, 4, 8}, i=1 adds ", " and i=2, the last, adds " and ", giving "2, 4 and 8"; two
        // numbers get only " and ".
        if (i > 0)
            list += i + 1 == numbers.size() ? " and " : ", ";
        list += std::to_string(numbers[i]);
    }
    return "Pages " + list + " were blank and left out.";
}

std::string AllPagesBlankText(std::size_t count)
{
    // A count of 0 falls through to the plural wording.
    if (count == 1)
        return "The page was blank: no PDF was made. The job stays open with its page.";
    return "All " + std::to_string(count) +
           " pages were blank: no PDF was made. The job stays open with its pages.";
}

} // namespace pagewren

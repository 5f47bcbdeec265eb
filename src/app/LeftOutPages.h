#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pagewren {

// What the status line says at Close about the pages left out as blank, given their numbers in
// the job (1 for the first page), in order: "" for none, "Page 4 was blank and left out.",
// "Pages 4 and 8 were blank and left out.", "Pages 2, 4 and 8 were blank and left out."
std::string LeftOutPagesText(const std::vector<std::size_t>& numbers);

// When every one of count pages was blank and no PDF was made.
std::string AllPagesBlankText(std::size_t count);

} // namespace pagewren

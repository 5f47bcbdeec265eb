#pragma once

#include <string>
#include <vector>

namespace pagewren::bench {

// What the benchmark programs share.

// Runs this program again with the given arguments (argv[0] first), each measuring run in a
// process of its own so that it has its own peak memory; returns what it printed. Throws when it
// cannot be started or does not end with exit code 0.
std::string RunSelf(const std::vector<std::string>& arguments);

// This process's peak resident memory so far, in MiB.
double PeakMiB();

double Median(std::vector<double> values);

} // namespace pagewren::bench

#pragma once

// Figures the benchmarks leave for the summary printed after the run.

#include <map>
#include <string>

namespace posmaint::bench {

// name -> value; printed in name order.
std::map<std::string, double> &summary();

} // namespace posmaint::bench

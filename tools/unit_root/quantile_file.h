#pragma once
// The simulated quantiles as a tab-separated text file: one line per
// statistic and sample size (family, statistic, n, replications, the
// kGridPoints quantiles, then their standard errors). The fits and the host
// tables are made from this file, so they can be remade without simulating.
#include <cstdint>
#include <string>
#include <vector>

namespace unitroot {

struct QuantileRecord {
  std::string family;
  std::string statistic;
  int sample_size = 0;
  std::int64_t replications = 0;
  std::vector<double> quantiles;
  std::vector<double> standard_errors;
};

void WriteQuantileFile(const std::string& path, const std::vector<QuantileRecord>& records);
// Throws std::runtime_error when the file cannot be read or a line is malformed.
std::vector<QuantileRecord> ReadQuantileFile(const std::string& path);

// The records of one family and statistic, in increasing sample size.
std::vector<QuantileRecord> Select(const std::vector<QuantileRecord>& records, const std::string& family,
                                   const std::string& statistic);

}  // namespace unitroot

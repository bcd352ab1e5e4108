#pragma once
// A deterministic series y, x, z of `rows` rows: y = 1 + 0.5 x plus AR(1)
// noise whose spread changes slowly, and z a smooth HETERO variable. Enough
// for a GARCH or HETERO fit to converge in a few iterations, the same on
// every machine.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "tests/support/program_fixture.h"

namespace testing_support {

inline void WriteChangingSpreadSeries(const std::filesystem::path& path, int rows) {
  std::ofstream data(path);
  data << "y,x,z\n";
  double e = 0;
  for (int t = 0; t < rows; ++t) {
    const double x = std::cos(0.37 * t) * 2 + 0.01 * t;
    const double z = 1 + std::sin(0.11 * t);
    e = 0.3 * e + std::sin(1.9 * t + 0.2) * (1.0 + 0.8 * std::abs(std::sin(0.05 * t)));
    data << ExactNumber(1 + 0.5 * x + e) << ',' << ExactNumber(x) << ',' << ExactNumber(z) << '\n';
  }
}

}  // namespace testing_support

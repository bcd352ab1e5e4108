#pragma once
// The observation rows of a test held in memory: per row the regressor
// values followed by the response, one row per observation in time order.
// A row holding a non-finite value (every missing value is one) is
// incomplete and counts as absent.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

namespace kestrel {

struct TestRows {
  std::span<const double> values;
  int regressor_count = 0;

  int Width() const { return regressor_count + 1; }
  int Count() const { return static_cast<int>(values.size() / static_cast<std::size_t>(Width())); }
  std::span<const double> Row(int i) const {
    return values.subspan(static_cast<std::size_t>(i) * static_cast<std::size_t>(Width()),
                          static_cast<std::size_t>(Width()));
  }
  double Response(int i) const { return Row(i)[static_cast<std::size_t>(regressor_count)]; }
  bool Complete(int i) const {
    const auto row = Row(i);
    return std::all_of(row.begin(), row.end(), [](double v) { return std::isfinite(v); });
  }
};

}  // namespace kestrel

#pragma once
// One raw pointer parameter (Planted's `values`) among the forms that are
// not one: products and offsets in calls, a pointer inside a template
// argument, a function pointer, spans and references.
#include <algorithm>
#include <cstddef>
#include <span>

struct OptimizerContext;

inline void Planted(double* values, int count) {
  for (int i = 0; i < count; ++i) values[i] = 0.0;
}

inline double Scaled(double t, double h) { return std::max(t * t, 2.0 * h); }

inline void Offset(std::span<const double> from, std::span<double> to, std::size_t k, std::size_t n) {
  std::copy_n(from.data() + k * n, n, to.data());
}

inline std::size_t Names(std::span<const char*> names) { return names.size(); }

inline void Each(void (*visit)(double* cell), std::span<double> cells) {
  for (double& cell : cells) visit(&cell);
}

inline std::size_t Whole(OptimizerContext& ctx) { return sizeof(&ctx); }

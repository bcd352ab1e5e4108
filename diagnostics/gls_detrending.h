#pragma once
// GLS detrending of Elliott, Rothenberg and Stock (1996): the series and
// its deterministic terms (a constant, or a constant and a trend t = 1..T)
// are quasi-differenced at alpha = 1 + c/T (c = -7 for the mean, -13.5 for
// the trend), regressed, and the deterministic part removed from the
// series. The same regression at alpha = 1 (plain differences) gives S(1).
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel {

struct GlsDetrending {
  double c_bar = 0;
  double alpha_bar = 0;
  double sse_at_alpha = 0;        // S(alpha_bar)
  double sse_at_one = 0;          // S(1)
  std::vector<double> detrended;  // y(t) - Z(t) beta, t = 1 .. T
};

inline constexpr double kGlsMeanCBar = -7.0;
inline constexpr double kGlsTrendCBar = -13.5;

// deterministic_type 1 (mean) or 2 (trend). Returns 0, or 9 when a GLS
// regression is not of full rank.
[[nodiscard]] std::int32_t DetrendByGls(std::span<const double> y, int deterministic_type, double tolerance,
                                        GlsDetrending& result);

}  // namespace kestrel

#pragma once
// The rings of the analytic derivative pass: for every parameter theta_j,
// the derivatives of the past conditional variances, of the past ARCH-window
// entries and of the past structural residuals, kept as one vector of n
// doubles per lag so that a row's derivatives are formed a vector at a time.
//
//   variance ring     L vectors: dh_(t-d) / dtheta, d = 1..L
//   innovation ring   A vectors: d(e^2_(t-d)) / dtheta for the GARCH type,
//                     de_(t-d) / dtheta for the other types
//   residual ring     M vectors: du_(t-d) / dtheta
//
// A ring of N entries with position P (the next entry to write) holds lag d
// at (P - d) mod N. Before the first row the variance ring holds the
// derivative of the pre-sample variance and the innovation ring that of the
// pre-sample ARCH-window entry (presample.h); the residual ring holds 0,
// since pre-sample residuals are constants.
//
// With u_t = y_t - x_t'b - delta g(h_t) and e_t = u_t + sum_k phi_k u_(t-l_k):
//   du_t/dtheta = -x_t (regression block) - delta g'(h_t) dh_t - g(h_t) (at delta)
//   de_t/dtheta = du_t + sum_k phi_k du_(t-l_k) + u_(t-l_k) (at phi_k)
#include <cstdint>
#include <span>
#include <vector>

#include "module/sizes.h"
#include "variance/parameter_layout.h"

namespace kestrel::variance {

class VectorRing {
 public:
  void Size(std::int32_t entries, std::int32_t width) {
    entries_ = entries;
    width_ = width;
    values_.assign(sizes::Count(entries) * sizes::Count(width), 0.0);
    position_ = 0;
  }
  // Every entry := `vector`; the position to 0.
  void Fill(std::span<const double> vector);
  std::span<const double> Lag(std::int32_t d) const {
    std::int32_t at = position_ - d;
    if (at < 0) at += entries_;
    return {values_.data() + static_cast<std::ptrdiff_t>(at) * width_, sizes::Count(width_)};
  }
  // Writes the newest entry and advances.
  void Push(std::span<const double> vector);
  std::int32_t entries() const { return entries_; }

 private:
  std::vector<double> values_;
  std::int32_t entries_ = 0;
  std::int32_t width_ = 0;
  std::int32_t position_ = 0;
};

struct DerivativeRingState {
  VectorRing variance;    // dh, L lags
  VectorRing innovation;  // d(e^2) or de, A lags
  VectorRing residual;    // du, M lags
  // The current row's vectors (n each).
  std::vector<double> dh;
  std::vector<double> du;
  std::vector<double> de;
  std::vector<double> score;
  std::vector<double> presample_dh;
  std::vector<double> presample_de;
  std::vector<double> zeros;

  void Size(const VarianceModelSettings& settings);
  // Puts the pre-sample content in every ring.
  void Start();
};

// de_t/dtheta into `de` from du_t (already formed) and the residual ring;
// `ring` holds the past residuals u (missing counts as 0) at position P.
void InnovationDerivative(const VarianceModelSettings& settings, const ParameterLayout& layout,
                          std::span<const double> phi, std::span<const double> residual_values,
                          std::int32_t P, DerivativeRingState& rings);

}  // namespace kestrel::variance

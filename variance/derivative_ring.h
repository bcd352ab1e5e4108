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

#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "variance/parameter_layout.h"

namespace kestrel::variance {

// A ring of vectors with one slot beyond its lags: the current row's
// vector is formed in that spare slot while lags 1..N are read, and
// Advance() makes it lag 1 without copying.
//
// Each slot carries a tag a writer may set to say what the slot holds (the
// listed row whose entries it holds, likelihood_derivatives.cpp), so that
// the next writer of the slot can change only what differs. Current()
// clears the slot's tag: any writer that takes the slot that way may
// change it all.
class VectorRing {
 public:
  static constexpr std::int64_t kNoTag = -1;

  void Size(std::int32_t lags, std::int32_t width) {
    slots_ = lags + 1;
    width_ = width;
    values_.assign(sizes::Count(slots_) * sizes::Count(width), 0.0);
    tags_.assign(sizes::Count(slots_), kNoTag);
    position_ = 0;
  }
  // Every slot := `vector`; the position to 0.
  void Fill(std::span<const double> vector);
  std::span<const double> Lag(std::int32_t d) const {
    KESTREL_ASSERT(d >= 1 && d < slots_);
    std::int32_t at = position_ - d;
    if (at < 0) at += slots_;
    return {values_.data() + static_cast<std::ptrdiff_t>(at) * width_, sizes::Count(width_)};
  }
  // The slot of the current row (none of lags 1..N); its tag cleared.
  std::span<double> Current() {
    tags_[sizes::Count(position_)] = kNoTag;
    return CurrentKeepingTag();
  }
  // The slot of the current row for a caller that leaves its values as they
  // are, or that sets its tag after writing it.
  std::span<double> CurrentKeepingTag() {
    return {values_.data() + static_cast<std::ptrdiff_t>(position_) * width_, sizes::Count(width_)};
  }
  std::int64_t CurrentTag() const { return tags_[sizes::Count(position_)]; }
  void TagCurrent(std::int64_t tag) { tags_[sizes::Count(position_)] = tag; }
  // The current row becomes lag 1.
  void Advance() {
    if (++position_ == slots_) position_ = 0;
  }

 private:
  std::vector<double> values_;
  std::vector<std::int64_t> tags_;
  std::int32_t slots_ = 1;
  std::int32_t width_ = 0;
  std::int32_t position_ = 0;
};

// dX_t / dtheta = sum of coefficient * (a lagged derivative vector) plus a
// few entries at single parameters: the form in which a row's variance
// derivative is gathered before the step and evaluated after it.
struct ChainTerm {
  double coefficient;
  const double* lagged;
};
struct DirectTerm {
  std::int32_t index;
  double value;
};

class VarianceDerivativeTerms {
 public:
  void Size(std::size_t chain, std::size_t direct) {
    chain_.assign(chain, ChainTerm{0, nullptr});
    direct_.assign(direct, DirectTerm{0, 0});
  }
  void Clear() { chain_count_ = direct_count_ = 0; }
  void AddChain(double coefficient, std::span<const double> lagged) {
    KESTREL_ASSERT(chain_count_ < chain_.size());
    chain_[chain_count_++] = ChainTerm{coefficient, lagged.data()};
  }
  void AddDirect(std::int32_t index, double value) {
    KESTREL_ASSERT(direct_count_ < direct_.size());
    direct_[direct_count_++] = DirectTerm{index, value};
  }
  std::span<const ChainTerm> Chain() const { return {chain_.data(), chain_count_}; }
  std::span<const DirectTerm> Direct() const { return {direct_.data(), direct_count_}; }

 private:
  std::vector<ChainTerm> chain_;
  std::vector<DirectTerm> direct_;
  std::size_t chain_count_ = 0;
  std::size_t direct_count_ = 0;
};

struct DerivativeRingState {
  VectorRing variance;    // dh, L lags
  VectorRing innovation;  // d(e^2) or de, A lags
  VectorRing residual;    // du, M lags
  VarianceDerivativeTerms terms;
  std::vector<double> score;
  std::vector<double> presample_dh;
  std::vector<double> presample_de;
  std::vector<double> zeros;

  void Size(const VarianceModelSettings& settings);
  // Puts the pre-sample content in every ring.
  void Start();
};

// The residual and innovation derivatives of a complete row, into the
// current slots of the residual and innovation rings:
//   du = slope dh - x (regression block), slope = -delta g'(h) under
//   ARCH-in-mean (else 0), and -g(h) at delta;
//   de = du + sum_k phi_k du_(t-l_k), plus u_(t-l_k) at phi_k.
// `dh` is the row's variance derivative; `residual_values` the ring of past
// residuals u at position P (a missing one adds nothing).
struct ResidualDerivativeInputs {
  std::span<const double> dh;
  std::span<const double> regressors;  // r values of the row
  double slope = 0;                    // -delta g'(h_t)
  double mean_term = 0;                // g(h_t), subtracted at delta
};
void InnovationDerivative(const VarianceModelSettings& settings, const ParameterLayout& layout,
                          std::span<const double> phi, const ResidualDerivativeInputs& in,
                          std::span<const double> residual_values, std::int32_t P,
                          DerivativeRingState& rings);

}  // namespace kestrel::variance

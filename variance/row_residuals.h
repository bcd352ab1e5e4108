#pragma once
// The residuals of one stored row, shared by the likelihood and derivative
// passes so that both see the same numbers.
#include <cstdint>
#include <span>

#include "kernels/vector_kernels.h"
#include "variance/listed_regressors.h"
#include "variance/parameter_layout.h"
#include "variance/variance_rows.h"

namespace kestrel::variance {

struct RowResidual {
  double response = 0;  // centred under CENTER; missing when missing
  double u = 0;         // y - x'b, or the missing value when a regressor or the response is missing
  bool complete = false;
};

// The structural residual of a row of r regression columns, the response
// and the HETERO values.
inline RowResidual ReadRowResidual(const VarianceModelSettings& s, std::span<const double> b,
                                   std::span<const double> row) {
  RowResidual out;
  const std::size_t r = b.size();
  double y = row[r];
  out.response = y;
  if (IsMissingValue(y)) {
    out.u = MissingValue();
    return out;
  }
  y -= s.response_centre;
  out.response = y;
  double fitted = 0;
  for (std::size_t i = 0; i < r; ++i) {
    if (IsMissingValue(row[i])) {
      out.u = MissingValue();
      return out;
    }
    fitted += b[i] * row[i];
  }
  out.u = y - fitted;
  out.complete = true;
  return out;
}

// The same residual from the row's response `y` and its listed regression
// entries (listed_regressors.h): the same bits as ReadRowResidual on the
// dense row while every coefficient is finite.
inline RowResidual ReadListedRowResidual(const VarianceModelSettings& s, std::span<const double> b, double y,
                                         const ListedRow& listed) {
  RowResidual out;
  out.response = y;
  if (IsMissingValue(y)) {
    out.u = MissingValue();
    return out;
  }
  y -= s.response_centre;
  out.response = y;
  double fitted = 0;
  for (std::size_t k = 0; k < listed.positions.size(); ++k) {
    const double x = listed.values[k];
    if (IsMissingValue(x)) {
      out.u = MissingValue();
      return out;
    }
    fitted += b[listed.positions[k]] * x;
  }
  out.u = y - fitted;
  out.complete = true;
  return out;
}

// The residuals of one pass over `rows` at coefficients b: read from the
// rows' listing when they have one and every coefficient is finite, else
// from the dense rows.
class RowResidualReader {
 public:
  RowResidualReader(const VarianceModelSettings& s, std::span<const double> b, const VarianceRows& rows)
      : s_(s),
        b_(b),
        listed_(rows.listed != nullptr && ListedRegressors::Usable(b) ? rows.listed : nullptr) {}

  // Row t, whose dense form (r regression columns, then the response) is `row`.
  RowResidual Read(std::int64_t t, std::span<const double> row) const {
    if (listed_ == nullptr) return ReadRowResidual(s_, b_, row);
    return ReadListedRowResidual(s_, b_, listed_->Tail(t)[0], listed_->Row(t));
  }
  // Row t's HETERO values, from the listing's copy when the reader has one.
  std::span<const double> Hetero(std::int64_t t, std::span<const double> row) const {
    if (listed_ == nullptr) return row.subspan(b_.size() + 1);
    return listed_->Tail(t).subspan(1);
  }
  // The listing the reader takes its rows from; null when it reads them dense.
  const ListedRegressors* listed() const { return listed_; }

 private:
  const VarianceModelSettings& s_;
  std::span<const double> b_;
  const ListedRegressors* listed_;
};

// e = u + sum_k phi_k u_(t-l_k) from a ring of M past residuals at position
// P (lag l at P - l, or P + M - l when P < l); missing when u or a lagged
// residual is missing.
inline double InnovationFromRing(std::span<const std::int32_t> lags, std::span<const double> phi,
                                 std::span<const double> ring, std::int32_t P, double u) {
  if (IsMissingValue(u)) return u;
  const std::int32_t M = static_cast<std::int32_t>(ring.size());
  double e = u;
  for (std::size_t k = 0; k < lags.size(); ++k) {
    const std::int32_t l = lags[k];
    const double lagged = ring[static_cast<std::size_t>(P >= l ? P - l : P + M - l)];
    if (IsMissingValue(lagged)) return MissingValue();
    e += phi[k] * lagged;
  }
  return e;
}

// Stores u in a ring of M residuals: the position wraps when it has reached
// M, the value is written there and the position advances.
inline void StoreInRing(std::span<double> ring, std::int32_t& P, double u) {
  if (ring.empty()) return;
  if (P == static_cast<std::int32_t>(ring.size())) P = 0;
  ring[static_cast<std::size_t>(P)] = u;
  ++P;
}

}  // namespace kestrel::variance

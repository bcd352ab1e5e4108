#pragma once
// The residuals of one stored row, shared by the likelihood and derivative
// passes so that both see the same numbers.
#include <cstdint>
#include <span>

#include "kernels/vector_kernels.h"
#include "variance/parameter_layout.h"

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

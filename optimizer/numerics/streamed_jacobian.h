#pragma once
// The product y = J v of a least-squares Jacobian J (m functions by n
// parameters) kept in a host utility file, read once from the start of the
// file on every call, so J never has to be held in memory.
//
// File layout (little-endian, packed): a 32-bit layout code, then
//   0  sparse by columns: for each column j in order, records (int32 row k,
//      double J(k, j)) ended by one negative int32; repeated rows add up;
//   1  dense by columns: n columns of m doubles;
//   any other code: dense by rows, m rows of n doubles (each row read at
//      once into a buffer of n doubles).
#include <cstddef>
#include <cstdint>
#include <span>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

namespace jacobian_layout {
inline constexpr std::int32_t kSparseByColumns = 0;
inline constexpr std::int32_t kDenseByColumns = 1;
inline constexpr std::int32_t kDenseByRows = 2;
}  // namespace jacobian_layout

// Result of a streamed product: the host status of the first failed read
// (0 after success), or kRowOutOfRange for a sparse record whose row is not
// below m (nothing is written outside y). On a failure y is incomplete and
// the caller reports the status and ends the step with the utility-file
// failure code.
struct StreamedProductStatus {
  static constexpr std::int32_t kRowOutOfRange = -1;
  std::int32_t status = 0;
  bool ok() const { return status == 0; }
};

// y (m = functionCount doubles) = J v (v: n = paramCount doubles) from the
// file tables.jacobianFile; rowBuffer holds n doubles (dense-by-rows layout).
[[nodiscard]] StreamedProductStatus MultiplyStreamedJacobian(const ProblemShape& shape,
                                                             const TableOutputs& tables,
                                                             std::span<const double> v, std::span<double> y,
                                                             std::span<double> rowBuffer);

}  // namespace kestrel::optimizer

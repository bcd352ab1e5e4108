#include "kernels/packed_tridiagonalize.h"

#include <cmath>

#include "kernels/packed_storage.h"
#include "kernels/tridiagonal_arrays.h"
#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {
// One unit in the last place above the smallest normal double: a row scale at
// or below it leaves the row as it is.
constexpr double kNegligibleRowScale = machine::kSmallestNormalDecimal;

std::span<double> Span(double* data, long length) { return {data, static_cast<std::size_t>(length)}; }
std::span<const double> ConstSpan(const double* data, long length) {
  return {data, static_cast<std::size_t>(length)};
}
}  // namespace

void PackedTridiagonalize(int n, std::span<double> A, std::span<double> T) {
  const TridiagonalArrays t = TridiagonalArrays::In(T, n);
  double* a = A.data();
  double* u = t.d;   // the current Householder vector, below the stored d values
  double* pq = t.e;  // p, then q, below the stored e values

  for (long i = n - 1; i >= 0; --i) {
    double* row = a + PackedIndex(static_cast<int>(i), 0);
    double sigma = 0.0;
    double h = 0.0;
    if (i == 0) {
      t.e[0] = 0.0;
      t.e2[0] = 0.0;
    } else {
      for (long k = 0; k < i; ++k) {
        u[k] = row[k];
        sigma += std::fabs(u[k]);
      }
      if (sigma <= kNegligibleRowScale) {
        t.e[i] = 0.0;
        t.e2[i] = 0.0;
      } else {
        for (long k = 0; k < i; ++k) {
          u[k] /= sigma;
          h += u[k] * u[k];
        }
        t.e2[i] = sigma * sigma * h;
        const double f = u[i - 1];
        const double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
        t.e[i] = sigma * g;
        h -= f * g;
        u[i - 1] = f - g;
        row[i - 1] = sigma * u[i - 1];

        if (i >= 2) {
          // p = B u / h over the leading order-i block, F = u'p.
          const std::span<const double> leading = ConstSpan(
              a, static_cast<long>(PackedSize(static_cast<int>(i))));
          const std::span<const double> uSpan = ConstSpan(u, i);
          double projection = 0.0;
          for (long j = 0; j < i; ++j) {
            pq[j] = PackedRowDot(leading, static_cast<int>(j), uSpan) / h;
            projection += pq[j] * u[j];
          }
          const double half = projection / (h + h);
          // q = p - K u, then B := B - u q' - q u', row by row.
          for (long j = 0; j < i; ++j) {
            pq[j] -= half * u[j];
            const std::span<double> rowJ = Span(a + PackedIndex(static_cast<int>(j), 0), j + 1);
            AxpyInPlaceChecked(rowJ, ConstSpan(pq, j + 1), -u[j]);
            AxpyInPlaceChecked(rowJ, ConstSpan(u, j + 1), -pq[j]);
          }
        }
      }
    }
    double& diagonal = row[i];
    t.d[i] = diagonal;
    diagonal = sigma * std::sqrt(h);
  }
}

}  // namespace kestrel

/*
 * Accumulates the product while values arrive strictly in file order, so one value or one row is
 * held at a time. Both column layouts spread v[j] over y and therefore clear y first; the row
 * layout finishes one y[k] per row. The first non-zero read status ends the work and is returned.
 */
#include "optimizer/numerics/streamed_jacobian.h"

#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "optimizer/context/array_views.h"

namespace kestrel::optimizer {

namespace {

// Reads the next value of the Jacobian's utility file.
template <typename T>
std::int32_t ReadValue(const TableOutputs& tables, T& value) {
  return HostFileRead(tables.jacobianFile, &value, static_cast<std::int64_t>(sizeof value));
}

}  // namespace

StreamedProductStatus MultiplyStreamedJacobian(const ProblemShape& shape, const TableOutputs& tables,
                                               std::span<const double> v, std::span<double> y,
                                               std::span<double> rowBuffer) {
  const int n = shape.paramCount;
  const int m = shape.functionCount;
  KESTREL_ASSERT(SpanHolds(v, n) && SpanHolds(y, m) && SpanHolds(rowBuffer, n));
  void* file = tables.jacobianFile;
  StreamedProductStatus result;
  // An earlier call leaves the file position behind its last read, so the layout code is found
  // only after this rewind.
  HostFileSeek(file, 0);
  std::int32_t layout = 0;
  if ((result.status = ReadValue(tables, layout)) != 0) return result;

  if (layout == jacobian_layout::kSparseByColumns) {
    for (int k = 0; k < m; ++k) y[k] = 0.0;
    for (int j = 0; j < n; ++j) {
      std::int32_t row = 0;
      if ((result.status = ReadValue(tables, row)) != 0) return result;
      // The index is read one ahead of its value, so a column that begins with a negative index is
      // empty. Records (0, 2.0), (2, 5.0), -1 add 2 v[j] to y[0] and 5 v[j] to y[2].
      while (row >= 0) {
        double value = 0.0;
        if ((result.status = ReadValue(tables, value)) != 0) return result;
        // Only the upper limit needs a test, as the loop condition excludes negative rows.
        if (row >= m) {
          result.status = StreamedProductStatus::kRowOutOfRange;
          return result;
        }
        y[row] += value * v[j];
        if ((result.status = ReadValue(tables, row)) != 0) return result;
      }
    }
    return result;
  }
  if (layout == jacobian_layout::kDenseByColumns) {
    for (int k = 0; k < m; ++k) y[k] = 0.0;
    if (n <= 0 || m <= 0) return result;
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < m; ++k) {
        double value = 0.0;
        if ((result.status = ReadValue(tables, value)) != 0) return result;
        y[k] += value * v[j];
      }
    }
    return result;
  }
  // Dense by rows: one read per row.
  const auto row_bytes = static_cast<std::int64_t>(n) * static_cast<std::int64_t>(sizeof(double));
  for (int k = 0; k < m; ++k) {
    double sum = 0.0;
    if (n > 0) {
      if ((result.status = HostFileRead(file, rowBuffer.data(), row_bytes)) != 0) return result;
      for (int j = 0; j < n; ++j) sum += rowBuffer[j] * v[j];
    }
    y[k] = sum;
  }
  return result;
}

}  // namespace kestrel::optimizer

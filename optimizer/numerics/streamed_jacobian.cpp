#include "optimizer/numerics/streamed_jacobian.h"

#include "module/host/data_sets.h"

namespace kestrel::optimizer {

namespace {

template <typename T>
std::int32_t ReadValue(void* file, T& value) {
  return HostFileRead(file, &value, static_cast<std::int64_t>(sizeof value));
}

}  // namespace

StreamedProductStatus MultiplyStreamedJacobian(const ProblemShape& shape, const TableOutputs& tables,
                                               const double* v, double* y, double* rowBuffer) {
  const int n = shape.paramCount;
  const int m = shape.functionCount;
  void* file = tables.jacobianFile;
  StreamedProductStatus result;
  HostFileSeek(file, 0);
  std::int32_t layout = 0;
  if ((result.status = ReadValue(file, layout)) != 0) return result;

  if (layout == jacobian_layout::kSparseByColumns) {
    for (int k = 0; k < m; ++k) y[k] = 0.0;
    for (int j = 0; j < n; ++j) {
      std::int32_t row = 0;
      if ((result.status = ReadValue(file, row)) != 0) return result;
      while (row >= 0) {
        double value = 0.0;
        if ((result.status = ReadValue(file, value)) != 0) return result;
        if (row >= m) {
          result.status = StreamedProductStatus::kRowOutOfRange;
          return result;
        }
        y[row] += value * v[j];
        if ((result.status = ReadValue(file, row)) != 0) return result;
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
        if ((result.status = ReadValue(file, value)) != 0) return result;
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
      if ((result.status = HostFileRead(file, rowBuffer, row_bytes)) != 0) return result;
      for (int j = 0; j < n; ++j) sum += rowBuffer[j] * v[j];
    }
    y[k] = sum;
  }
  return result;
}

}  // namespace kestrel::optimizer

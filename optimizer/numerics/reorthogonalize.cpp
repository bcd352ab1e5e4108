#include "optimizer/numerics/reorthogonalize.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "kernels/vector_kernels.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"

namespace kestrel::optimizer {

namespace {

constexpr int kMaxPasses = 10;
constexpr double kPassNoise = 1e-8;
constexpr double kDependentRatio = machine::kUnitRoundoffDecimal / 10.0;

// The columns one after the other, from memory or from the utility file.
class ColumnReader {
 public:
  ColumnReader(const OrthonormalColumns& q, int m, std::span<double> buffer)
      : q_(q), m_(m), buffer_(buffer) {}

  // Starts a pass over the columns.
  void Rewind() {
    if (q_.file != nullptr) HostFileSeek(q_.file, 0);
  }
  // Column j of the pass, or null after a failed read (status()).
  const double* Next(int j) {
    if (q_.file == nullptr) return q_.columns + static_cast<std::ptrdiff_t>(j) * q_.ldq;
    status_ = HostFileRead(q_.file, buffer_.data(),
                           static_cast<std::int64_t>(m_) * static_cast<std::int64_t>(sizeof(double)));
    return status_ == 0 ? buffer_.data() : nullptr;
  }
  std::int32_t status() const { return status_; }

  // One pass: visit(j, column) for every column from the start. False after
  // a failed read.
  template <typename Visit>
  bool Pass(int n, Visit visit) {
    Rewind();
    for (int j = 0; j < n; ++j) {
      const double* column = Next(j);
      if (column == nullptr) return false;
      visit(j, column);
    }
    return true;
  }

 private:
  const OrthonormalColumns& q_;
  int m_;
  std::span<double> buffer_;  // m doubles when the columns come from the file
  std::int32_t status_ = 0;
};

double& StridedAt(std::span<double> v, int inc, int i) { return v[static_cast<std::size_t>(i) * inc]; }

// True when v holds `count` elements at stride inc.
bool HoldsStrided(std::span<double> v, int count, int inc) {
  return count <= 0 || v.size() > static_cast<std::size_t>(count - 1) * static_cast<std::size_t>(inc);
}

}  // namespace

ReorthogonalizeOutcome Reorthogonalize(const OrthonormalColumns& q, int m, int n, std::span<double> v,
                                       int incv, std::span<double> coef, int incr, std::span<double> work,
                                       std::span<double> columnBuffer) {
  ReorthogonalizeOutcome out;
  if (m < n) {
    out.result = ReorthogonalizeResult::kTooManyColumns;
    return out;
  }
  KESTREL_ASSERT(incv >= 1 && HoldsStrided(v, m, incv));
  const double initial = EuclideanNorm(m, incv, v.data());
  out.norm = initial;
  if (initial <= DBL_MIN) {
    out.result = ReorthogonalizeResult::kZeroVector;
    return out;
  }
  double b = initial;
  bool replaced = false;
  const bool have_columns = n > 0 && (q.columns != nullptr || q.file != nullptr);
  if (have_columns) {
    KESTREL_ASSERT(incr >= 1 && HoldsStrided(coef, n, incr) && SpanHolds(work, m));
    KESTREL_ASSERT(q.file == nullptr || SpanHolds(columnBuffer, m));
    ColumnReader reader(q, m, columnBuffer);
    auto read_failed = [&] {
      out.result = ReorthogonalizeResult::kReadFailed;
      out.readStatus = reader.status();
      return out;
    };
    for (int j = 0; j < n; ++j) StridedAt(coef, incr, j) = 0.0;
    bool tried = false;
    int passes = 0;
    double r = initial;
    for (;;) {
      ++passes;
      for (int i = 0; i < m; ++i) work[i] = 0.0;
      double s = 0.0;
      const bool read = reader.Pass(n, [&](int j, const double* column) {
        double t = 0.0;
        for (int i = 0; i < m; ++i) t += column[i] * StridedAt(v, incv, i);
        if (!replaced) StridedAt(coef, incr, j) += t;
        for (int i = 0; i < m; ++i) work[i] += t * column[i];
        s += t * t;
      });
      if (!read) return read_failed();
      if (m == n) {
        // n orthonormal columns of length n span everything.
        for (int i = 0; i < m; ++i) StridedAt(v, incv, i) = 0.0;
        b = 0.0;
        break;
      }
      for (int i = 0; i < m; ++i) StridedAt(v, incv, i) -= work[i];
      b = EuclideanNorm(m, incv, v.data());
      if (std::numbers::sqrt2 * b > r + kPassNoise * std::sqrt(s)) break;
      if (passes == kMaxPasses) {
        out.result = ReorthogonalizeResult::kNoConvergence;
        break;
      }
      if (!tried && b <= kDependentRatio * initial) {
        // v lies in the span: take the coordinate direction that the
        // columns represent least (the row of Q with the smallest length).
        tried = true;
        for (int i = 0; i < m; ++i) work[i] = 0.0;
        const bool rows_read = reader.Pass(n, [&](int, const double* column) {
          for (int i = 0; i < m; ++i) work[i] += column[i] * column[i];
        });
        if (!rows_read) return read_failed();
        int k = 0;
        for (int i = 1; i < m; ++i) {
          if (work[i] < work[k]) k = i;
        }
        double length = b;
        if (b <= DBL_MIN) {
          length = 1.0;
          replaced = true;
        }
        for (int i = 0; i < m; ++i) StridedAt(v, incv, i) = 0.0;
        StridedAt(v, incv, k) = length;
        b = length;
        passes = 0;
      }
      r = b;
    }
  }
  if (b <= DBL_MIN || replaced) {
    out.norm = 0.0;
    return out;
  }
  for (int i = 0; i < m; ++i) StridedAt(v, incv, i) /= b;
  out.norm = b;
  return out;
}

}  // namespace kestrel::optimizer

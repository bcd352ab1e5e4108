#pragma once
// Re-orthogonalisation of a vector against n orthonormal columns of length m
// by repeated classical Gram-Schmidt passes (Daniel, Gragg, Kaufman and
// Stewart, Math. Comp. 30, 1976): a pass is repeated until it no longer
// shrinks the vector by a factor of about sqrt(2); what is left is
// normalised. A vector found to lie in the span is replaced, once, by the
// coordinate vector least represented in the span.
//
// The columns are in memory (column j at columns + j ldq, contiguous) or in
// a host utility file (column after column, m doubles each, read again from
// byte 0 on every pass).
#include <cstdint>
#include <span>

namespace kestrel::optimizer {

struct OrthonormalColumns {
  const double* columns = nullptr;  // in memory; null and no file: no columns
  int ldq = 0;
  void* file = nullptr;  // non-null: the columns are read from this utility file
};

enum class ReorthogonalizeResult : std::int32_t {
  kSuccess = 0,
  kTooManyColumns = -1,  // m < n: v untouched, norm 0
  kZeroVector = -2,      // |v| <= DBL_MIN: v untouched, norm = |v|
  kNoConvergence = -3,   // 10 passes in a row lost length; v still normalised
  kReadFailed = -4,      // a utility-file read failed (readStatus); v incomplete
};

struct ReorthogonalizeOutcome {
  ReorthogonalizeResult result = ReorthogonalizeResult::kSuccess;
  // Norm of the orthogonalised v before normalisation; 0 when v depends on
  // the columns (and was replaced or left).
  double norm = 0.0;
  std::int32_t readStatus = 0;  // host status of a failed read
};

// v: m doubles at stride incv, replaced by the result. coef: n doubles at
// stride incr, receives the projection coefficients summed over the passes
// (not touched when there are no columns). work and columnBuffer: m doubles
// each (columnBuffer only in file mode).
ReorthogonalizeOutcome Reorthogonalize(const OrthonormalColumns& q, int m, int n, std::span<double> v,
                                       int incv, std::span<double> coef, int incr, std::span<double> work,
                                       std::span<double> columnBuffer);

}  // namespace kestrel::optimizer

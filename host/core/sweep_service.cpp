// The host's sweep operator (service table 11): one sweep step on a packed
// symmetric matrix. Estimators and tests call it directly and the module's
// pivot-selecting sweep calls it on one thread, so it must give exactly the
// step the module computes on its worker pool:
//   p = A(k,k), b = 1/p, s = whether k was swept before the step;
//   A(k,k) := b; status[k] toggles between '0' and '1';
//   A(k,t) := -(a_t b) for t < k, A(t,k) := a_t b for t > k;
//   A(i,j) -= v_i u_j for i, j != k, with u_t = a_t, v_t = sigma_t a_t b
//   left of k and u_t = sigma_t a_t, v_t = a_t b right of k, where
//   sigma_t = +1 when t's status equals the pivot's before the step.
// A pivot not above the tolerance (tol >= 0: tol >= p; tol < 0:
// -tol >= |p|) leaves everything unchanged.
#include <cmath>
#include <cstddef>

#include "host/core/kernel_support_services.h"

namespace nuvhost {

namespace {

constexpr char kSwept = '1';
constexpr char kNotSwept = '0';

inline std::size_t RowOffset(std::size_t row) { return row * (row + 1) / 2; }

// 0 when the step was taken, 1 when the pivot was refused or out of range.
int SweepStep(double* packed, int pivot, int order, char* status, double* work, double tolerance) {
  if (packed == nullptr || status == nullptr || work == nullptr || pivot < 0 || pivot >= order) return 1;
  const auto k = static_cast<std::size_t>(pivot);
  const auto n = static_cast<std::size_t>(order);
  double* pivot_row = packed + RowOffset(k);
  const double p = pivot_row[k];
  const bool refused = tolerance >= 0.0 ? tolerance >= p : -tolerance >= std::fabs(p);
  if (refused) return 1;

  const double b = 1.0 / p;
  const bool was_swept = status[k] == kSwept;
  auto sigma = [&](std::size_t t) { return (status[t] == kSwept) == was_swept ? 1.0 : -1.0; };

  // The column factors u go to the scratch vector; the row factors v are
  // formed row by row from the untouched row and column k.
  for (std::size_t t = 0; t < k; ++t) work[t] = pivot_row[t];
  work[k] = 0.0;
  for (std::size_t t = k + 1; t < n; ++t) work[t] = sigma(t) * packed[RowOffset(t) + k];

  for (std::size_t i = 0; i < n; ++i) {
    if (i == k) continue;
    double* row = packed + RowOffset(i);
    const double v = i < k ? sigma(i) * pivot_row[i] * b : row[k] * b;
    // Column k stays as it is: the row's part left of k, then right of it.
    const std::size_t left_end = i < k ? i + 1 : k;
    for (std::size_t j = 0; j < left_end; ++j) row[j] -= v * work[j];
    for (std::size_t j = k + 1; j <= i; ++j) row[j] -= v * work[j];
  }

  for (std::size_t t = 0; t < k; ++t) pivot_row[t] = -(pivot_row[t] * b);
  for (std::size_t t = k + 1; t < n; ++t) packed[RowOffset(t) + k] = packed[RowOffset(t) + k] * b;
  pivot_row[k] = b;
  status[k] = was_swept ? kNotSwept : kSwept;
  return 0;
}

}  // namespace

void InstallSweepService(ServiceRegistry& registry) { registry.Install<nuv::svc::Sweep>(&SweepStep); }

}  // namespace nuvhost

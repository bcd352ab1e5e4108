#pragma once
// The symmetric tridiagonal matrix shared by the packed eigen-decomposition
// routines: d, e and e2 as 3n consecutive doubles of one caller-owned array.
//   d[i]   the diagonal
//   e[i]   couples rows i-1 and i (e[0] = 0, never read)
//   e2[i]  the reduction's square of e[i]; an exact zero marks a split
//          between rows i-1 and i. e2[0] is the order flag instead: 0.0 after
//          the reduction, 2.0 once eigenvalues were stored in descending order.
// Rows p..q form a block when p == 0 or e2[p] == 0, e2[p+1..q] are nonzero,
// and q == n-1 or e2[q+1] == 0; blocks are numbered 1, 2, ... from the top,
// and an eigenvalue's tag is the number of its block.
#include <span>

namespace kestrel {

inline constexpr double kEigenvaluesDescendingFlag = 2.0;
inline constexpr double kEigenvaluesAscendingFlag = 0.0;

struct TridiagonalArrays {
  double* d;
  double* e;
  double* e2;

  static TridiagonalArrays In(std::span<double> T, int n) {
    return {T.data(), T.data() + n, T.data() + 2L * n};
  }
};

// Last row of the block that starts at row p.
inline int BlockEnd(const TridiagonalArrays& t, int n, int p) {
  int q = p;
  while (q + 1 < n && t.e2[q + 1] != 0.0) ++q;
  return q;
}

}  // namespace kestrel

#pragma once
// QR factorisation by modified Gram-Schmidt, used to orthonormalise the
// columns of centred coding matrices.
#include <span>

namespace kestrel {

// Factors the m x n row-major A (read only) as A = Q R: Q (m x n, same
// layout) gets orthonormal columns, R (n(n+1)/2 doubles) the upper triangle
// stored column by column: R(i, c), i <= c, at the packed position of (c, i).
// Returns the number of columns that depend on the columns before them; such
// a column has a zero column in Q and a zero row in R.
int GramSchmidtQR(int m, int n, std::span<const double> A, std::span<double> Q, std::span<double> R);

}  // namespace kestrel

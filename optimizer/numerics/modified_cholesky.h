#pragma once
// The modified Cholesky factorisation of Gill and Murray: L L' = A + E with
// E diagonal and non-negative, every pivot at least delta and the factor's
// elements bounded, so an indefinite or singular A still yields a usable
// positive definite factor close to it.
#include <span>

namespace kestrel::optimizer {

// Factors the packed symmetric matrix A of order n in place into its packed
// lower Cholesky factor; returns the largest diagonal amount added.
double ModifiedCholesky(int n, double delta, std::span<double> A);

}  // namespace kestrel::optimizer

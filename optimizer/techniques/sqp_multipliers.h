#pragma once
// Least-squares multipliers of a set of constraint normals: lambda that
// minimises |v - N' lambda| over the m normals (rows of n doubles in
// `normals`), by the normal equations (N N') lambda = N v eliminated in
// order; a pivot that vanishes marks a normal dependent on earlier ones,
// whose multiplier is 0, so that among dependent normals the earlier ones
// receive the multiplier. m is lambda's size and n v's; `system` holds
// m (m + 1) doubles of work.
#include <span>

namespace kestrel::optimizer {

void LeastSquaresMultipliers(std::span<const double> normals, std::span<const double> v,
                             std::span<double> system, std::span<double> lambda);

}  // namespace kestrel::optimizer

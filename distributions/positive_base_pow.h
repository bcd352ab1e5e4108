#pragma once
// x^y for a positive base and a non-integral exponent of magnitude below
// 2^31, by the fdlibm method: log2(x) in extra precision, the product with y
// split into high and low parts, and 2^z by a polynomial. A result that would
// overflow gives the ordinary missing value, one that would underflow +0.

namespace kestrel::distributions_detail {

double PositiveBasePow(double x, double y);

}  // namespace kestrel::distributions_detail

#pragma once
// The packed inverse of a symmetric matrix from its Bunch-Kaufman factors.
#include <span>

namespace kestrel {

// Turns the packed factors F (from BunchKaufmanPacked or
// SymmetricIndefiniteFactor with a zero count) into the packed inverse, in
// place. work holds n doubles of scratch. n <= 0 does nothing.
void SymmetricIndefiniteInverse(int n, std::span<double> F, std::span<const int> pivot,
                                std::span<double> work) noexcept;

}  // namespace kestrel

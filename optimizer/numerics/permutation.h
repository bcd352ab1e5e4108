#pragma once
// In-place moves of a vector into and out of a pivot order. The list (entry
// k = the variable index of the element standing at position k) must be a
// permutation of 0 .. n-1; the vector is moved along the cycles of the list,
// which carries its own visited marks while a call runs and is restored
// before it returns. No second vector is used.
#include <cstdint>

namespace kestrel::optimizer {

inline constexpr int kGather = 0;   // v_new[k] = v_old[list[k]]: variable order into pivot order
inline constexpr int kScatter = 1;  // v_new[list[k]] = v_old[k]: pivot order back into variable order

// Moves v by direction (0 gather, any other value scatter). n < 2 does
// nothing. Returns 0, or kInconsistent when an entry lies outside 0 .. n-1
// (checked before anything moves; v and the list are then unchanged).
int PermuteByIndexList(int direction, int n, std::int32_t* list, double* v);

// Always the scatter; the direction argument is not read.
int PermuteInPlace(int direction, int n, std::int32_t* list, double* v);

}  // namespace kestrel::optimizer

// The limits of IEEE double precision that the distribution routines test
// against before they form an exponential or a ratio, written out as the
// literal values every routine has always compared with.
#pragma once

namespace kestrel::double_limits {

// The largest finite double.
inline constexpr double kLargest = 1.7976931348623157e308;
// ln of the largest double (bit pattern 0x40862E42FEFA39EF): exp of more overflows.
inline constexpr double kLogLargest = 709.782712893384;
// ln of the smallest normal double: exp of less underflows.
inline constexpr double kLogSmallestNormal = -708.3964185;
// Square roots of the smallest normal and of the largest double: a product
// of two numbers inside them neither underflows nor overflows.
inline constexpr double kSqrtSmallestNormal = 1.491668147e-154;
inline constexpr double kSqrtLargest = 1.3407807929942596e154;

}  // namespace kestrel::double_limits

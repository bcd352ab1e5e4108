// The limits of IEEE double precision that the distribution routines test
// against before they form an exponential or a ratio, written out as the
// literal values every routine has always compared with.
#pragma once

#include "module/machine_constants.h"

namespace kestrel::double_limits {

// The largest finite double.
inline constexpr double kLargest = machine::kLargest;
// ln of the largest double (bit pattern 0x40862E42FEFA39EF): exp of more overflows.
inline constexpr double kLogLargest = machine::kLogLargest;
// ln of the smallest normal double: exp of less underflows.
inline constexpr double kLogSmallestNormal = -708.3964185;
// Square roots of the smallest normal and of the largest double: a product
// of two numbers inside them neither underflows nor overflows.
inline constexpr double kSqrtSmallestNormal = machine::kRootSmallestNormalTenDigits;
inline constexpr double kSqrtLargest = machine::kRootLargest;

}  // namespace kestrel::double_limits

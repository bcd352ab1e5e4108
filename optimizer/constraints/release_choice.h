#pragma once
// The release rule of the feasible start: the active inequality (fixed
// bounds and equalities left out) with the most negative multiplier of the
// given reduced gradient, when it lies below -max(1, M) x 1.11e-13 with M
// the largest multiplier magnitude.
#include <cstdint>
#include <span>

#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

enum class [[nodiscard]] ReleaseChoice : std::int32_t{
    kReleased = 0,
    kNothingToRelease = 1,
    kInconsistent = optimizer::kInconsistent,
};

// `reduced`: a vector in reduced order (Q'g over the free rows, then the
// bound-held gradient entries in free-list order), rotated along with the
// basis (n values); empty: the full gradient is used. Releases the chosen constraint
// (and retries the dependent ones). Returns kReleased, kNothingToRelease or
// kInconsistent.
ReleaseChoice SelectConstraintToRelease(const ActiveSetChangeParts& run, std::span<double> reduced);

}  // namespace kestrel::optimizer

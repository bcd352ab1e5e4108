#pragma once

namespace kestrel {

// The Restrict rows show the negated Lagrange multiplier. A multiplier of
// exactly 0 (a restriction the unrestricted estimate already meets) is
// shown as 0, not as a negated zero that prints "-0" and gives t "-0.000".
// Missing values pass through negated, as they always have.
inline double ShownMultiplier(double multiplier) { return multiplier == 0.0 ? 0.0 : -multiplier; }

}  // namespace kestrel

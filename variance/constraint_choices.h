#pragma once
// The choices a model's feasible set is built from that its callers name
// on their own (COEF= of HETERO, the relations of RESTRICT), apart from the
// feasible set so that a request record can hold them without it.
#include <cstdint>
#include <span>

namespace kestrel::variance {

// COEF= of the HETERO statement.
enum class HeteroCoefficients : std::int32_t {
  kNonnegative = 1,
  kZero = 2,
  kUnit = 3,
  kUnrestricted = 4,
};

enum class RelationKind : std::int32_t { kEqual = 0, kAtLeast = 1, kAtMost = -1 };

// One relation of a RESTRICT statement: coefficients'x (relation) rhs.
struct RestrictionRelation {
  std::span<const double> coefficients;  // n values
  RelationKind relation = RelationKind::kEqual;
  double rhs = 0.0;
};

}  // namespace kestrel::variance

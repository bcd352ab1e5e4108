#pragma once
// Why the equations of a TEST are singular at the estimates when they are
// not dependent as written: a parameter they name has an estimate with
// variance 0, because the fit held it at a bound of its range, or because
// the model's restrictions fix it or its regressor was left out as a linear
// combination of the others. The warning that the equations are dependent
// alone sends a user looking for a typo in the statement.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "estimation/linear_restrictions.h"
#include "procedure/restrictions/tested_fit.h"

namespace kestrel {

// The parameters of `hypothesis` that make it singular at `fit`, by cause.
// Both lists are empty when its equations are dependent as written (or
// contradict each other), or when no parameter they name has variance 0.
struct SingularTestCause {
  std::string held_at_bound;     // "GARCH1" or "GARCH1, ARCH1"
  std::string without_variance;  // left out of the sweep, or variance exactly 0
};

// Column j of the hypothesis is parameter `names[j]`, at position
// fit.first_position + j of the covariance and of `holds` (empty when the
// fit has no bounds).
SingularTestCause FindSingularTestCause(const LinearHypothesis& hypothesis, const HypothesisFit& fit,
                                        std::span<const ParameterHold> holds,
                                        std::span<const std::string> names);

// The holds of a least-squares sweep: kLeftOut where its column status is
// '0', for the first `parameters` columns.
std::vector<ParameterHold> SweepHolds(std::string_view status, std::size_t parameters);

// Warns that the equations of TEST `number` are linearly dependent where
// the fit headed `title` evaluates them; the warning names that fit, as the
// tests of a model run on its least-squares fit and again on its final one.
void WarnDependentTest(int number, EstimationTitle title);

// Issues the note that goes with the warning that TEST `number` is
// dependent, when the cause above is found; nothing otherwise.
void ExplainSingularTest(const LinearHypothesis& hypothesis, const HypothesisFit& fit,
                         std::span<const ParameterHold> holds, std::span<const std::string> names,
                         int number);

}  // namespace kestrel

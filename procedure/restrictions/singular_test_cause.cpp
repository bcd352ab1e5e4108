/*
 * Finds which parameters named by a TEST leave its equations singular at a fit, and issues at most
 * one note about them. ExplainSingularTest gets two lists of names from FindSingularTestCause,
 * parameters held at a bound and parameters without variance, and reports the first list that is
 * not empty. The caller passes in the holds of the fit; for a least-squares sweep SweepHolds
 * builds them from the column status string.
 */
#include "procedure/restrictions/singular_test_cause.h"

#include "kernels/packed_storage.h"
#include "module/host/catalogue_message.h"
#include "module/host/catalogue_messages.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

bool NamedByAnEquation(const LinearHypothesis& hypothesis, int column) {
  for (int e = 0; e < hypothesis.count; ++e) {
    if (hypothesis.Row(e)[sizes::Count(column)] != 0.0) return true;
  }
  return false;
}

// A parameter that the model's restrictions fix has its covariance row at
// exactly 0 (the bordered solve leaves it so); a small but nonzero
// variance is not what the note explains. A column left out of the sweep
// need not hold an exact 0: its hold says so instead.
bool HasZeroVariance(const HypothesisFit& fit, int position) {
  const auto at = sizes::Count(PackedIndex(position, position));
  // The size check comes first, so a position that the covariance does not reach counts as not
  // having zero variance.
  return at < fit.covariance.size() && fit.covariance[at] == 0.0;
}

void AppendName(std::string& list, const std::string& name) {
  if (!list.empty()) list += ", ";
  list += name;
}

void IssueCause(CatalogueMessage<message_argument::Int, message_argument::Text> message, int number,
                const std::string& names) {
  IssueMessage(message, number, MessageText{static_cast<int>(names.size()), names.c_str()});
}

}  // namespace

SingularTestCause FindSingularTestCause(const LinearHypothesis& hypothesis, const HypothesisFit& fit,
                                        std::span<const ParameterHold> holds,
                                        std::span<const std::string> names) {
  SingularTestCause cause;
  const RestrictionSystemCheck as_written = CheckRestrictionSystem(hypothesis);
  // Equations dependent or contradictory as written need no parameter to explain them, so both
  // lists go back empty.
  if (!as_written.dependent.empty() || as_written.contradictory >= 0) return cause;
  for (int j = 0; j < hypothesis.parameters && sizes::Count(j) < names.size(); ++j) {
    if (!NamedByAnEquation(hypothesis, j)) continue;
    // With first_position 1, column 2 is looked up at position 3 but still named by names[2]. A
    // position beyond the end of holds reads as kFree, which leaves the decision to the variance.
    const int position = fit.first_position + j;
    const ParameterHold hold = sizes::Count(position) < holds.size() ? holds[sizes::Count(position)]
                                                                     : ParameterHold::kFree;
    // Testing the bound first puts a parameter in one list only, even when its variance is also 0.
    if (hold == ParameterHold::kAtBound) {
      AppendName(cause.held_at_bound, names[sizes::Count(j)]);
    } else if (hold == ParameterHold::kLeftOut || HasZeroVariance(fit, position)) {
      AppendName(cause.without_variance, names[sizes::Count(j)]);
    }
  }
  return cause;
}

std::vector<ParameterHold> SweepHolds(std::string_view status, std::size_t parameters) {
  std::vector<ParameterHold> holds(parameters, ParameterHold::kFree);
  // A status shorter than the parameter count leaves the rest free: "101" with 4 parameters gives
  // free, left out, free, free.
  for (std::size_t j = 0; j < parameters && j < status.size(); ++j) {
    if (status[j] == '0') holds[j] = ParameterHold::kLeftOut;
  }
  return holds;
}

void WarnDependentTest(int number, EstimationTitle title) {
  const std::string_view fit = CatalogueTextView(FitSummaryHeading(title));
  IssueMessage(messages::kDependentTestEquations, number,
               MessageText{static_cast<int>(fit.size()), fit.data()});
}

void ExplainSingularTest(const LinearHypothesis& hypothesis, const HypothesisFit& fit,
                         std::span<const ParameterHold> holds, std::span<const std::string> names,
                         int number) {
  const SingularTestCause cause = FindSingularTestCause(hypothesis, fit, holds, names);
  if (!cause.held_at_bound.empty()) {
    IssueCause(messages::kTestParameterHeldAtBound, number, cause.held_at_bound);
  } else if (!cause.without_variance.empty()) {
    IssueCause(messages::kTestParameterWithoutVariance, number, cause.without_variance);
  }
}

}  // namespace kestrel

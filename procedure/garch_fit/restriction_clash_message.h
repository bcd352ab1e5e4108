#pragma once
// The ERROR that names RESTRICT equations leaving no feasible point within
// what the model itself allows (restriction_bound_clash.h): the equation
// (its number among all RESTRICT equations and the line of its statement),
// what it fixes, and the bounds or the model's own row it clashes with.
// Once it is given, the optimiser's "The start point cannot be made
// feasible" says nothing more and is left out.
#include <span>
#include <string>

#include "module/host/findings.h"
#include "procedure/restrictions/kestrel_hypotheses.h"
#include "variance/garch_estimation.h"
#include "variance/restriction_bound_clash.h"

namespace kestrel {

// Names of the parameter positions of the likelihood: `names` as the
// fit's tables list them (with the intercept first unless it is dropped).
struct ClashParameterNames {
  std::span<const std::string> names;
  bool drop_intercept = false;
  std::string Of(int position) const;
};

void ReportRestrictionClash(const KestrelHypotheses& hypotheses, const variance::RestrictionBoundClash& clash,
                            const ClashParameterNames& names);

// Has `request` name the RESTRICT equations that leave no feasible point
// when it finds them, and pass on its optimiser's findings without
// "The start point cannot be made feasible" once they are named (marked in
// `explained`, which must outlive the request's run).
void NameRestrictionClashes(const KestrelHypotheses& hypotheses, const ClashParameterNames& names,
                            variance::GarchEstimationRequest& request, bool& explained);

}  // namespace kestrel

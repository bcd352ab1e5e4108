#include "procedure/garch_fit/likelihood_test_hook.h"

#include <string>
#include <utility>
#include <vector>

#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/sizes.h"

namespace kestrel {

LikelihoodTestHook LikelihoodTestHookOf(RestrictedFitTests compute, int parameter_count, int regression_count,
                                        int shift) {
  return [compute = std::move(compute), parameter_count, regression_count, shift](const LinearHypothesis& h,
                                                                                  int number) {
    const double missing = nuv::kOrdinaryMissing;
    LikelihoodTestValues values{missing, missing, missing, missing};
    std::vector<double> coefficients(sizes::Count(h.count) * sizes::Count(parameter_count), 0.0);
    std::vector<variance::RestrictionRelation> relations;
    for (int e = 0; e < h.count; ++e) {
      const std::span<const double> given = h.Row(e);
      const std::span<double> row = std::span<double>(coefficients)
                                        .subspan(sizes::Count(e) * sizes::Count(parameter_count),
                                                 sizes::Count(parameter_count));
      for (int j = 0; j < regression_count && sizes::Count(j + shift) < given.size(); ++j) {
        row[sizes::Count(j)] = given[sizes::Count(j + shift)];
      }
      relations.push_back({row, variance::RelationKind::kEqual, h.rhs[sizes::Count(e)]});
    }
    const variance::LikelihoodTests tests = compute(relations);
    if (tests.status != variance::DriverStatus::kEstimatesStand) {
      IssueMessage(messages::kRestrictedFitFailed, number);
      return values;
    }
    if (!tests.restricted_converged) {
      // A fit stopped short of its maximum (or ended at a lower one while a
      // higher point is known) gives a log L below it by an unknown amount:
      // LR from it would overstate the statistic.
      const std::string reason = variance::RestrictedFitShortReason(tests);
      IssueMessage(messages::kRestrictedFitNotConverged, number,
                   MessageText{static_cast<int>(reason.size()), reason.c_str()});
      return values;
    }
    if (!tests.equations_held) {
      IssueMessage(messages::kEquationNotHeld, number);
      return values;
    }
    if (tests.singular) IssueMessage(messages::kRestrictedCovarianceSingular, number);
    values.lr = tests.lr;
    values.lr_p = tests.lr_p;
    values.lm = tests.lm;
    values.lm_p = tests.lm_p;
    return values;
  };
}

}  // namespace kestrel

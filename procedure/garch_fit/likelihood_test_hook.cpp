#include "procedure/garch_fit/likelihood_test_hook.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

// A catalogue text with its values, as the reason of warning 328/662.
template <typename Message, typename... Values>
std::string FormatReason(const Message& message, Values... values) {
  // The longest text with its values is well under this.
  constexpr int kReasonTextSize = 1024;
  std::string text(kReasonTextSize, '\0');
  const int length = FormatCatalogueMessage(text.data(), kReasonTextSize, message, values...);
  text.resize(static_cast<std::size_t>(std::clamp(length, 0, kReasonTextSize)));
  return text;
}

// Warning 328/662: which fit fell short, and how it ended.
void IssueNotComputed(int number, const std::string& which, const std::string& reason) {
  IssueMessage(messages::kRestrictedFitNotConverged, number,
               MessageText{static_cast<int>(which.size()), which.c_str()},
               MessageText{static_cast<int>(reason.size()), reason.c_str()});
}

}  // namespace

UnrestrictedFitEnd UnrestrictedFitEndOf(const variance::LikelihoodFitResult& fit) {
  return {fit.higher_point_known, fit.log_likelihood, fit.higher_point_log_likelihood};
}

LikelihoodTestHook LikelihoodTestHookOf(RestrictedFitTests compute, int parameter_count, int regression_count,
                                        int shift, UnrestrictedFitEnd unrestricted) {
  return [compute = std::move(compute), parameter_count, regression_count, shift, unrestricted](
             const LinearHypothesis& h, int number) {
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
      IssueNotComputed(number, FormatReason(messages::kRestrictedFitShortReason), reason);
      return values;
    }
    if (unrestricted.higher_point_known) {
      // The model's own fit is known to be below a higher point of its
      // likelihood: LR from it would be understated by an unknown amount.
      IssueNotComputed(number, FormatReason(messages::kUnrestrictedHigherPointReason),
                       FormatReason(messages::kHigherPointKnownReason, unrestricted.higher_point,
                                    unrestricted.log_likelihood));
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

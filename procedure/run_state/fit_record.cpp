// The records of a fit: the GARCH record's settings kept pointing at the
// lists it owns, the HETERO record's own parameters, and the
// autoregressive part every kind of fit may have.
#include <algorithm>
#include <utility>

#include "procedure/run_state/by_group_part.h"
#include "procedure/run_state/model_settings.h"

namespace kestrel {

GarchFitRecord::GarchFitRecord(std::span<const double> estimates,
                               const variance::VarianceModelSettings& settings,
                               LikelihoodEstimates likelihood)
    : parameters_(estimates.begin(), estimates.end()),
      arch_lags_(settings.arch_lags.begin(), settings.arch_lags.end()),
      garch_lags_(settings.garch_lags.begin(), settings.garch_lags.end()),
      ar_lags_(settings.ar_lags.begin(), settings.ar_lags.end()),
      hetero_replacements_(settings.hetero_replacements.begin(), settings.hetero_replacements.end()),
      settings_(settings),
      likelihood_(std::move(likelihood)) {
  // The settings were copied with views of the caller's lists; pointing them at the copies made
  // above frees the record from the lifetime of those lists.
  PointSettingsAtOwnLists();
}

GarchFitRecord::GarchFitRecord(const GarchFitRecord& other)
    : parameters_(other.parameters_),
      arch_lags_(other.arch_lags_),
      garch_lags_(other.garch_lags_),
      ar_lags_(other.ar_lags_),
      hetero_replacements_(other.hetero_replacements_),
      settings_(other.settings_),
      likelihood_(other.likelihood_) {
  // The copied settings still view the other record's lists and would dangle once it is destroyed.
  PointSettingsAtOwnLists();
}

GarchFitRecord::GarchFitRecord(GarchFitRecord&& other) noexcept
    : parameters_(std::move(other.parameters_)),
      arch_lags_(std::move(other.arch_lags_)),
      garch_lags_(std::move(other.garch_lags_)),
      ar_lags_(std::move(other.ar_lags_)),
      hetero_replacements_(std::move(other.hetero_replacements_)),
      settings_(other.settings_),
      likelihood_(std::move(other.likelihood_)) {
  PointSettingsAtOwnLists();
  // The other record's settings would otherwise still view buffers that now belong to this one.
  other.PointSettingsAtOwnLists();
}

GarchFitRecord& GarchFitRecord::operator=(const GarchFitRecord& other) {
  if (this == &other) return *this;
  // Copying into a local first means that a failed allocation leaves this record as it was; the
  // move that follows does not throw.
  GarchFitRecord copy(other);
  return *this = std::move(copy);
}

GarchFitRecord& GarchFitRecord::operator=(GarchFitRecord&& other) noexcept {
  if (this == &other) return *this;
  parameters_ = std::move(other.parameters_);
  arch_lags_ = std::move(other.arch_lags_);
  garch_lags_ = std::move(other.garch_lags_);
  ar_lags_ = std::move(other.ar_lags_);
  hetero_replacements_ = std::move(other.hetero_replacements_);
  settings_ = other.settings_;
  likelihood_ = std::move(other.likelihood_);
  // Assigning settings_ brought in the other record's views, so both records are pointed back at
  // their own lists, and only after the lists have moved.
  PointSettingsAtOwnLists();
  other.PointSettingsAtOwnLists();
  return *this;
}

// Must run after each change to the four lists or to settings_, as a view keeps the address and
// length it was given.
void GarchFitRecord::PointSettingsAtOwnLists() {
  settings_.arch_lags = arch_lags_;
  settings_.garch_lags = garch_lags_;
  settings_.ar_lags = ar_lags_;
  settings_.hetero_replacements = hetero_replacements_;
}

std::span<const double> GarchFitRecord::ar_coefficients() const {
  // The likelihood's vector: regression, AR, then the variance parameters.
  const std::span<const double> all(parameters_);
  // With regression_count 3, two AR lags and 7 parameters, first is 3 and count is 2, giving
  // positions 3 and 4. A regression_count above 7 is cut to 7 and leaves an empty view; a negative
  // one counts as 0.
  const std::size_t first = std::min(static_cast<std::size_t>(std::max(settings_.regression_count, 0)),
                                     all.size());
  const std::size_t count = std::min(ar_lags_.size(), all.size() - first);
  return all.subspan(first, count);
}

std::vector<double> GarchFitRecord::RegressionWithInterceptPlace(bool no_intercept) const {
  const auto r = std::min(static_cast<std::size_t>(std::max(settings_.regression_count, 0)),
                          parameters_.size());
  std::vector<double> regression;
  regression.reserve(r + 1);
  // The 0.0 fills the intercept's place, so coefficients b1 and b2 come back as 0, b1, b2; without
  // no_intercept they come back as they stand in the vector.
  if (no_intercept) regression.push_back(0.0);
  regression.insert(regression.end(), parameters_.begin(),
                    parameters_.begin() + static_cast<std::ptrdiff_t>(r));
  return regression;
}

std::span<const double> HeteroFitRecord::hetero_parameters() const {
  const std::span<const double> all(estimates);
  // Takes all that follows the regression part: with regression_count 3 and 5 estimates, the last
  // 2. The view borrows from estimates and lasts no longer than they do.
  return all.subspan(std::min(static_cast<std::size_t>(std::max(regression_count, 0)), all.size()));
}

namespace {

// What a fit without a likelihood reads as its likelihood part.
const LikelihoodEstimates kNoLikelihood{};

}  // namespace

// The reference points into the fit's own record, or at the shared default value when it has
// neither kind, so a caller must not keep it beyond the fit.
const LikelihoodEstimates& FittedLikelihood(const FittedModel& fitted) {
  if (const auto* garch = FitRecordOf<GarchFitRecord>(fitted)) return garch->likelihood();
  if (const auto* hetero = FitRecordOf<HeteroFitRecord>(fitted)) return hetero->likelihood;
  return kNoLikelihood;
}

bool FitBelongsToCurrentModel(const ByGroupRunState& run) {
  const FittedModel& fitted = run.fitted_model;
  // The position alone would not tell apart the fits of one MODEL statement in two BY groups. The
  // present flag is left to CurrentFittedModel.
  return fitted.model_position == run.current_model_position && fitted.by_group == run.by_group_number;
}

const FittedModel* CurrentFittedModel(const ByGroupRunState& run) {
  const FittedModel& kept = run.fitted_model;
  return kept.present && FitBelongsToCurrentModel(run) ? &kept : nullptr;
}

// Each record is looked for only when its flag is set, so with both flags 0 the result is false.
bool LikelihoodFitMissing(const ModelFlags& flags, const FittedModel& fitted) {
  // The likelihood roads keep their record only when their estimates stand.
  return (flags.garch != 0 && FitRecordOf<GarchFitRecord>(fitted) == nullptr) ||
         (flags.hetero_only != 0 && FitRecordOf<HeteroFitRecord>(fitted) == nullptr);
}

std::span<const int> FittedArLags(const FittedModel& fitted) {
  if (const auto* ar = FitRecordOf<ArErrorsFitRecord>(fitted)) return ar->lags;
  // This view reaches the list the GARCH record owns, so it holds only until that record is
  // destroyed or assigned to.
  if (const auto* garch = FitRecordOf<GarchFitRecord>(fitted)) return garch->settings().ar_lags;
  return {};
}

// Tries the records in the same order as FittedArLags, so that lags and coefficients come from the
// same record.
std::span<const double> FittedArCoefficients(const FittedModel& fitted) {
  if (const auto* ar = FitRecordOf<ArErrorsFitRecord>(fitted)) return ar->coefficients;
  if (const auto* garch = FitRecordOf<GarchFitRecord>(fitted)) return garch->ar_coefficients();
  return {};
}

// A fit without a GARCH record gives 0, even when it kept a HETERO record.
std::int32_t GarchHeteroCount(const FittedModel& fitted) {
  const auto* garch = FitRecordOf<GarchFitRecord>(fitted);
  return garch != nullptr ? garch->settings().hetero_count : 0;
}

}  // namespace kestrel

// The records of a fit: the GARCH record's settings kept pointing at the
// lists it owns, the HETERO record's views of its one vector, and the
// autoregressive part every kind of fit may have.
#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "procedure/fit/record/fit_record.h"

namespace kestrel {

namespace {

// The estimates after the held-out intercept's 0 when it is held out: the
// one copy of the vector the record keeps.
std::vector<double> ValuesWithInterceptPlace(std::span<const double> estimates, InterceptPlace intercept) {
  // The values are copied, so the caller's span need not outlive the record.
  std::vector<double> values;
  values.reserve(estimates.size() + 1);
  // With estimates {2.5, 0.7}, a held-out intercept gives {0, 2.5, 0.7}, and an estimated one
  // gives {2.5, 0.7} unchanged.
  if (intercept == InterceptPlace::kHeldOut) values.push_back(0.0);
  values.insert(values.end(), estimates.begin(), estimates.end());
  return values;
}

}  // namespace

GarchFitRecord::GarchFitRecord(std::span<const double> estimates,
                               const variance::VarianceModelSettings& settings, InterceptPlace intercept,
                               LikelihoodEstimates likelihood)
    : values_(ValuesWithInterceptPlace(estimates, intercept)),
      intercept_held_(intercept == InterceptPlace::kHeldOut ? 1 : 0),
      arch_lags_(settings.arch_lags.begin(), settings.arch_lags.end()),
      garch_lags_(settings.garch_lags.begin(), settings.garch_lags.end()),
      ar_lags_(settings.ar_lags.begin(), settings.ar_lags.end()),
      hetero_replacements_(settings.hetero_replacements.begin(), settings.hetero_replacements.end()),
      settings_(settings),
      likelihood_(std::move(likelihood)) {
  // Until this call the copied settings still view the caller's lists, which may end before the
  // record does.
  PointSettingsAtOwnLists();
}

GarchFitRecord::GarchFitRecord(const GarchFitRecord& other)
    : values_(other.values_),
      intercept_held_(other.intercept_held_),
      arch_lags_(other.arch_lags_),
      garch_lags_(other.garch_lags_),
      ar_lags_(other.ar_lags_),
      hetero_replacements_(other.hetero_replacements_),
      settings_(other.settings_),
      likelihood_(other.likelihood_) {
  // The memberwise copy of settings_ views the lists of `other`, so without this the copy would
  // dangle once `other` is destroyed.
  PointSettingsAtOwnLists();
}

GarchFitRecord::GarchFitRecord(GarchFitRecord&& other) noexcept
    : values_(std::move(other.values_)),
      intercept_held_(other.intercept_held_),
      arch_lags_(std::move(other.arch_lags_)),
      garch_lags_(std::move(other.garch_lags_)),
      ar_lags_(std::move(other.ar_lags_)),
      hetero_replacements_(std::move(other.hetero_replacements_)),
      settings_(other.settings_),
      likelihood_(std::move(other.likelihood_)) {
  PointSettingsAtOwnLists();
  // The lists' storage now belongs to this record. Pointing `other` at its own lists again keeps
  // its settings from viewing storage it no longer owns.
  other.PointSettingsAtOwnLists();
}

GarchFitRecord& GarchFitRecord::operator=(const GarchFitRecord& other) {
  if (this == &other) return *this;
  // The full copy is made before anything here changes, so a failed allocation leaves this record
  // as it was; the move that follows is noexcept.
  GarchFitRecord copy(other);
  return *this = std::move(copy);
}

GarchFitRecord& GarchFitRecord::operator=(GarchFitRecord&& other) noexcept {
  // Without this guard the vectors would be moved onto themselves, which may lose their contents.
  if (this == &other) return *this;
  values_ = std::move(other.values_);
  intercept_held_ = other.intercept_held_;
  arch_lags_ = std::move(other.arch_lags_);
  garch_lags_ = std::move(other.garch_lags_);
  ar_lags_ = std::move(other.ar_lags_);
  hetero_replacements_ = std::move(other.hetero_replacements_);
  settings_ = other.settings_;
  likelihood_ = std::move(other.likelihood_);
  // Must come after both the lists and settings_ are assigned, since assigning settings_ brings in
  // the views held by `other`.
  PointSettingsAtOwnLists();
  other.PointSettingsAtOwnLists();
  return *this;
}

// Has to run again after any change to the four lists or to settings_, because a list's new
// storage or a copied settings value leaves the views pointing elsewhere.
void GarchFitRecord::PointSettingsAtOwnLists() {
  settings_.arch_lags = arch_lags_;
  settings_.garch_lags = garch_lags_;
  settings_.ar_lags = ar_lags_;
  settings_.hetero_replacements = hetero_replacements_;
}

std::span<const double> GarchFitRecord::ar_coefficients() const {
  // The likelihood's vector: regression, AR, then the variance parameters.
  const std::span<const double> all = parameters();
  // A negative count becomes 0 before the cast, which would otherwise turn it into a huge size;
  // the cap keeps the start inside the vector.
  const std::size_t first = std::min(static_cast<std::size_t>(std::max(settings_.regression_count, 0)),
                                     all.size());
  // The subtraction cannot wrap because `first` is at most all.size(). With 7 values,
  // regression_count 2 and 2 lags, the block is positions 2 and 3; with only 3 values it shrinks
  // to the one at position 2.
  const std::size_t count = std::min(ar_lags_.size(), all.size() - first);
  return all.subspan(first, count);
}

std::span<const double> GarchFitRecord::regression() const {
  // The intercept's place (estimated, or the held-out 0) and the regressors:
  // the first regression_count values of the likelihood's vector.
  const std::span<const double> all = parameters();
  const std::size_t r = std::min(static_cast<std::size_t>(std::max(settings_.regression_count, 0)),
                                 all.size());
  // regression_count covers only the likelihood's own values, so the held-out place is added to
  // it: a count of 2 views three values, 0 first, when held out, and two when estimated.
  return std::span<const double>(values_).first(intercept_held_ + r);
}

HeteroFitRecord::HeteroFitRecord(std::span<const double> estimates, std::int32_t regression_count,
                                 InterceptPlace intercept, LikelihoodEstimates likelihood)
    : values_(ValuesWithInterceptPlace(estimates, intercept)),
      intercept_held_(intercept == InterceptPlace::kHeldOut ? 1 : 0),
      regression_count_(regression_count),
      likelihood_(std::move(likelihood)) {}

// Clamped to 0 through the vector's size. Both views below use this one boundary, so they meet
// without gap or overlap.
std::size_t HeteroFitRecord::RegressionEnd() const {
  return std::min(static_cast<std::size_t>(std::max(regression_count_, 0)), parameters().size());
}

std::span<const double> HeteroFitRecord::hetero_parameters() const {
  // Empty when the regression estimates fill the whole vector.
  return parameters().subspan(RegressionEnd());
}

std::span<const double> HeteroFitRecord::regression() const {
  // The intercept's place (estimated, or the held-out 0) and the regressors.
  return std::span<const double>(values_).first(intercept_held_ + RegressionEnd());
}

namespace {

// What a fit without a likelihood reads as its likelihood part.
const LikelihoodEstimates kNoLikelihood{};

}  // namespace

std::span<const double> FittedModel::regression() const {
  // The explicit return type gives every alternative the same type, as std::visit requires, and
  // makes the vector branch return a view of the record instead of a temporary copy.
  return std::visit(
      [](const auto& record) -> std::span<const double> {
        using Record = std::decay_t<decltype(record)>;
        // Resolved at compile time, since `regression` is a method in the two likelihood records
        // and a data member in the others.
        if constexpr (std::is_same_v<Record, GarchFitRecord> || std::is_same_v<Record, HeteroFitRecord>) {
          return record.regression();
        } else {
          return record.regression;
        }
      },
      fit);
}

// The reference points into `fitted` for a likelihood fit, so it must not be used after that
// record is replaced.
const LikelihoodEstimates& FittedLikelihood(const FittedModel& fitted) {
  if (const auto* garch = FitRecordOf<GarchFitRecord>(fitted)) return garch->likelihood();
  if (const auto* hetero = FitRecordOf<HeteroFitRecord>(fitted)) return hetero->likelihood();
  return kNoLikelihood;
}

std::span<const int> FittedArLags(const FittedModel& fitted) {
  if (const auto* ar = FitRecordOf<ArErrorsFitRecord>(fitted)) return ar->lags;
  if (const auto* garch = FitRecordOf<GarchFitRecord>(fitted)) return garch->settings().ar_lags;
  return {};
}

// Tests the same kinds as FittedArLags, so the coefficients pair with its lags by position.
std::span<const double> FittedArCoefficients(const FittedModel& fitted) {
  if (const auto* ar = FitRecordOf<ArErrorsFitRecord>(fitted)) return ar->coefficients;
  if (const auto* garch = FitRecordOf<GarchFitRecord>(fitted)) return garch->ar_coefficients();
  return {};
}

// A HETERO fit without a GARCH part also gives 0, although its record holds HETERO coefficients.
std::int32_t GarchHeteroCount(const FittedModel& fitted) {
  const auto* garch = FitRecordOf<GarchFitRecord>(fitted);
  return garch != nullptr ? garch->settings().hetero_count : 0;
}

}  // namespace kestrel

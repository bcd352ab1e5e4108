#pragma once
// The part of the run state that lives for one BY group: the group's pool
// and number, the design built for its rows, the statement positions
// reached in it, and the fit of the current model kept for the passes over
// the group after the fit.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "design/design_context.h"
#include "interface/host_object.h"
#include "variance/parameter_layout.h"

namespace kestrel {

// The records of the kinds of fit, one owning record each. Every fit has
// the regression coefficients of FittedModel; a record holds what its kind
// adds to them.

// An ordinary least-squares fit: the regression coefficients are all of it.
struct LeastSquaresFitRecord {};

// A fit by the autoregressive-error road: the lags and their coefficients.
struct ArErrorsFitRecord {
  std::vector<int> lags;             // ascending
  std::vector<double> coefficients;  // one per lag, module sign convention
};

// A GARCH-family fit: the likelihood's parameter vector (no intercept place
// under NOINT) and the settings of the variance model it belongs to. The
// record owns the lag lists and HETERO replacement values its settings
// point at, and points them at its own copies whenever it is copied or
// moved, so that the settings it hands out never outlive their storage.
class GarchFitRecord {
 public:
  GarchFitRecord(std::span<const double> estimates, const variance::VarianceModelSettings& settings);
  GarchFitRecord(const GarchFitRecord& other);
  GarchFitRecord(GarchFitRecord&& other) noexcept;
  GarchFitRecord& operator=(const GarchFitRecord& other);
  GarchFitRecord& operator=(GarchFitRecord&& other) noexcept;
  ~GarchFitRecord() = default;

  std::span<const double> parameters() const { return parameters_; }
  const variance::VarianceModelSettings& settings() const { return settings_; }
  // The AR coefficients: the block after the regression coefficients.
  std::span<const double> ar_coefficients() const;
  // The regression coefficients as the other passes read them: the
  // intercept's place first, held at 0 under NOINT (where the likelihood's
  // vector has no place for it).
  std::vector<double> RegressionWithInterceptPlace(bool no_intercept) const;

 private:
  void PointSettingsAtOwnLists();

  std::vector<double> parameters_;
  std::vector<std::int32_t> arch_lags_, garch_lags_, ar_lags_;
  std::vector<double> hetero_replacements_;
  variance::VarianceModelSettings settings_;
};

// A HETERO fit without GARCH part: the scale, then its coefficients.
struct HeteroFitRecord {
  std::vector<double> parameters;
};

using FitRecord = std::variant<LeastSquaresFitRecord, ArErrorsFitRecord, GarchFitRecord, HeteroFitRecord>;

// The fit of the current model in the current BY group, made where the
// estimation ends so that later passes over the group (the residual
// series, OUTPUT, the graphs, OUTEST) read the fitted model from one place.
// The roads that end in a fit of their own (autoregressive errors, GARCH,
// HETERO) keep its record with KeepFitRecord; KeepFittedModel completes it
// at the end of every fit (both in procedure/residual_series/fitted_model.cpp).
struct FittedModel {
  bool present = false;              // the model was fitted in this group
  std::int32_t model_position = -1;  // the MODEL statement and BY group it belongs to
  std::int32_t by_group = -1;
  std::vector<double> regression;  // E - 1 coefficients: intercept position, regressors
  bool no_intercept = false;       // NOINT or CENTER: the intercept position is not fitted
  bool center = false;
  double response_mean = 0;
  std::int32_t error_df = 0;
  std::int32_t leading_rows = 0;  // unusable rows before the first usable one
  std::string response_name;      // the dependent variable, for the graphs
  std::int32_t span = 0;          // rows from the first usable one to the last the fit read
  std::int32_t observations = 0;  // rows the fit used
  FitRecord fit;                  // what the kind of fit adds to the regression
};

// The fit's record of kind `Record`, or null for a fit of another kind.
template <typename Record>
const Record* FitRecordOf(const FittedModel& fitted) {
  return std::get_if<Record>(&fitted.fit);
}

// The fit's autoregressive-error lags (ascending) and their coefficients
// (module sign convention); empty for a fit without AR errors.
std::span<const int> FittedArLags(const FittedModel& fitted);
std::span<const double> FittedArCoefficients(const FittedModel& fitted);

// The HETERO values a GARCH fit's variance reads (0 without a GARCH record).
std::int32_t GarchHeteroCount(const FittedModel& fitted);

struct ByGroupRunState {
  // the group's number from 0, and its pool
  std::int32_t by_group_number = -1;
  nuv::HostPool* per_group_pool = nullptr;
  // the rows of the current BY group, counted at its start (0 before)
  std::int64_t group_rows = 0;
  // the design of the group's rows (released, but for its levelized parts,
  // at the end of the group)
  DesignContext design;
  // the MODEL and OUTPUT statements reached in the group
  std::int32_t current_model_index = -1;
  std::int32_t current_model_position = -1;
  std::int32_t current_output_position = -1;
  // the current model's fit, for the passes after it
  FittedModel fitted_model;
};

}  // namespace kestrel

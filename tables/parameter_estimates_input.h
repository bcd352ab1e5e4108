#pragma once
// What the parameter-estimates table and the covariance matrices read of a
// fitted model. The estimation fills one record per reported estimate; the
// arrays stay owned by the estimation. The table only reads the estimates
// (an estimate it takes for rounding noise shows as 0; the fit's vector
// keeps its value) and writes back the standard errors it computes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "interface/data_set.h"
#include "interface/host_object.h"
#include "tables/report_options.h"
#include "variance/processes/variance_process.h"

namespace kestrel {

struct NameBuffer;

// Presence mark of a regressor entry (and of a HETERO variable entry).
enum class ParameterMark : std::uint8_t { Present = 0, NoParameter = 1, Absent = 2 };

// One entry of the model's regressor list; entry 0 is the intercept.
struct RegressorRowInput {
  std::string_view name;
  ParameterMark mark = ParameterMark::Present;
  // Level index of each CLASS column on this row (-1: no level), empty when
  // the regressor belongs to no effect with CLASS members.
  std::span<const std::int32_t> class_levels;
};

// One CLASS variable of the model's design for the current BY group.
struct ClassColumnInput {
  const nuv::VariableAttributes* variable = nullptr;  // host attribute record
  std::string_view name;
  std::span<const std::string_view> level_texts;  // formatted level texts
  std::span<const double> level_numbers;          // numeric variables: level values
  bool IsNumeric() const { return variable != nullptr && variable->type == nuv::kVariableNumeric; }
  bool HasFormat() const {
    return variable != nullptr && (variable->format_name_length != 0 || variable->informat_name_length != 0);
  }
};

// The GARCH-family part of a model, for the names of its rows.
struct VarianceModelInput {
  bool present = false;
  variance::VarianceModelType type = variance::VarianceModelType::kGarch;  // its description names the rows
  bool no_constant = false;                                                // NOINT inside GARCH=(...)
  bool arch_in_mean = false;                                               // MEAN inside GARCH=(...)
  bool startup_estimated = false;                                          // STARTUP=ESTIMATE
  std::span<const std::int32_t> arch_lags;
  std::span<const std::int32_t> garch_lags;
};

// The HETERO part of a model.
struct HeteroInput {
  std::int32_t variable_count = 0;   // CountHeteroVariables
  std::int32_t parameter_count = 0;  // of the HETERO statement, used when there are no variables
  bool design_has_effects = false;   // CountModelEffects > 0
  std::span<const ParameterMark> variable_marks;
  bool present() const { return variable_count > 0 || parameter_count > 0; }
};

// The engine bridge's answer to its standard-error request (request code 13
// through its operation 10): 0 and the array on success.
using LikelihoodStdErrorRequest = int (*)(void* context, const double** std_errors);

struct ParameterEstimatesInput {
  // The step around the fit: KESTREL rows (the regressor list, variable
  // labels) or MERLIN rows (the parameter names), the fit's MSE, whether the
  // engine bridge fitted the model (then the restriction rows are its), and
  // the input data set whose variable labels the KESTREL rows show.
  bool kestrel_rows = true;
  double fit_mse = 0;
  bool engine_bridge = false;
  nuv::Handle input_data_set = nullptr;

  std::int32_t d = 0;   // parameter positions
  std::int32_t m = 0;   // order of the packed matrix; restrictions follow at m, m + 1, ...
  std::int32_t df = 0;  // error degrees of freedom of the t p-values

  std::span<const double> estimates;   // d positions (+ nothing else)
  std::span<double> std_errors;        // d + restriction count positions, written here
  const double* covariance = nullptr;  // packed, order m
  const double* given_ar_covariance = nullptr;
  std::span<const char> status;            // '1', '0' or 'B' per position (and per restriction row)
  std::span<const double> pivot_diagonal;  // X'X diagonal before the sweep, 1.0 elsewhere
  std::span<const double> corrected_ss;    // per regressor, the response last
  // Per regressor position the uncorrected sum of squares of its column, the
  // response's last (design_columns values). A regression estimate is
  // rounding noise, shown as 0, when its column's part of the fit,
  // |b| sqrt(x'x), is below 1.11e-16 sqrt(y'y): the same for data in any
  // units. Without them (and for the other positions) the limit is
  // |b| < 1.11e-16.
  std::span<const double> column_sums_of_squares;
  std::span<const NameBuffer> parameter_names;  // per position: MERLIN rows, matrix labels

  std::int32_t design_columns = 0;  // regressors with the intercept, and the response
  std::int32_t name_print_width = 0;
  std::int32_t longest_regressor_name = 0;
  std::int32_t label_print_width = 0;

  // KESTREL rows
  std::span<const RegressorRowInput> regressors;
  std::span<const ClassColumnInput> class_columns;
  std::span<const std::int32_t> ar_lags;
  VarianceModelInput variance;
  HeteroInput hetero;

  // Restriction equations of the model's RESTRICT statements, and the
  // least-squares fit's multiplier of each.
  std::int32_t restriction_equations = 0;
  std::span<const double> restriction_multipliers;
  // Per equation the swept matrix's diagonal at its restriction row (the
  // multiplier's variance factor, negative when the row was swept): the
  // only element of the restriction block the table reads.
  std::span<const double> restriction_diagonal;
  // The label of each restriction in the Restrict table.
  std::span<const std::string> restriction_labels;
  // Likelihood form: the constraint count R of the bridge's problem, the
  // likelihood fit's multipliers, and the standard-error request.
  std::int32_t likelihood_constraint_count = 0;
  std::span<const double> likelihood_multipliers;
  LikelihoodStdErrorRequest request_std_errors = nullptr;
  void* bridge_context = nullptr;
};

}  // namespace kestrel

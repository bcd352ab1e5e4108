#pragma once
// The request and result record of one diagnostic test of the series test
// engine, and the engine's entry.
//
// The caller builds one request per test (or reuses one, resetting what it
// set): it names the kind, says where the model's observation rows are (in
// memory or in a host utility file), sets the options of the test and hands
// over the spans that receive the results. RunSeriesTest checks and clips
// the options against the number of observations (each change a finding in
// the caller's list, `findings`), takes the work arrays the kind needs from a
// private arena that lives for one call only, runs the test and leaves the
// status and the results in the request.
//
// Observation rows: each row holds `regressor_count` regressor values
// followed by `response_count` response values (the tests use exactly one
// response), doubles, one row per observation in time order. A row with a
// NaN in it (every missing value is one) counts as absent for every test.
//
// Result slots. With `result_capacity` 0 the four in-place values
// `statistic`, `pvalue`, `extra1_value`, `extra2_value` receive one result
// each; with `result_capacity` > 0 the spans `statistics`, `pvalues` (and
// for kind 1 `extra1`, `extra2`) hold at least that many entries and a test
// writes its i-th result at index i. The engine sets every slot the kind can
// write to missing before the test runs, so a failed test never leaves the
// numbers of an earlier one behind.
//
// The common part of the record is fixed; each family of kinds keeps its
// inputs in an options record and its outputs in a results record of its
// own, so that no field means one thing for one kind and another for the
// next.
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "diagnostics/series_test_kinds.h"
#include "distributions/missing_value.h"
#include "interface/host_object.h"
#include "module/host/findings.h"

namespace kestrel {

// Statuses of RunSeriesTest and of every test routine: one enumeration, a
// value of its own for each outcome (a caller that tells a file failure from
// a failed kind-20 test, or too few complete rows from a missing value, can
// trust the comparison). The enumeration is unscoped so that a status is kept
// in the request's 32-bit field without a cast.
namespace series_test_status {
enum [[nodiscard]] Status : std::int32_t{
    kSuccess = 0,         // the test ran (results may still be missing)
    kFailed = 1,          // every result failed (kind 20)
    kNoRows = 2,          // too few observations or no rows
    kTooFewComplete = 3,  // fewer complete rows than regressors
    kFileFailed = 4,      // a utility-file operation failed
    kMissingValue = 5,    // a row with a missing value (kind 20)
    kNotComputable = 9,   // not applicable or not computable
    kNoWork = -1,         // a work block could not be had
    kNoResultSpace = -2,  // the result space is missing or too small
};
}  // namespace series_test_status

// ---------------------------------------------------------------------------
// Inputs of each family of kinds. The engine reads them (and clips the
// options in place where it says so); the results come back in the
// family's result record below, never in an input.
// ---------------------------------------------------------------------------

// Kind 2: RESET.
struct ResetTestOptions {
  std::int32_t order = 0;  // p, the highest power of the fitted values asked for
};

// Kind 3: Godfrey's LM test.
struct GodfreyTestOptions {
  std::int32_t order = 0;  // q, the highest order asked for
  // GodfreyVariant::kAfterLeastSquares: the responses already are regression
  // residuals (no base regression).
  bool response_is_residual = false;
  // GodfreyVariant::kAfterAutoregressiveFit: the model's autoregressive lags
  // in any order, repeats allowed (the test sorts its own copy and drops the
  // repeats; the caller's list stays as given). Without a list,
  // `largest_ar_lag` M stands for the lags 1 .. M.
  std::span<const std::int32_t> ar_lags;
  std::int32_t largest_ar_lag = 0;
  // A second lag list, sorted, that only widens the auxiliary regression
  // (the callers leave it empty).
  std::span<const std::int32_t> second_lags;
  // The k regression coefficients b followed, after the autoregressive fit,
  // by the autoregressive coefficients phi, one per distinct lag in
  // increasing lag (module sign convention: e_t = u_t + sum_l phi_l
  // u_{t-m_l}).
  std::span<const double> params;
};

// Kinds 4, 10, 18 and 19: the unit-root and stationarity tests.
struct UnitRootTestOptions {
  std::int32_t deterministic_type =
      0;                           // 0 zero mean, 1 single mean, 2 trend (Phillips-Ouliaris uses at most 1)
  std::int32_t observations = 0;   // kinds 10 and 18: the number of observations used by the model
  std::int32_t bandwidth_lag = 0;  // kind 10: the bandwidth asked for; -1 asks for the automatic choice
  std::int32_t kernel = 0;         // kind 10: 0 Bartlett, else quadratic spectral
  std::int32_t df_period = 0;      // kind 4: period of the Dickey-Fuller surfaces
  ErsVariant ers_switch = ErsVariant::kErs;  // kind 19: the ERS or the Ng-Perron tests
};

// Kinds 6, 7 and 8: the residual series written for the OUTPUT statement.
struct ResidualOutputOptions {
  double alpha = 0;  // kinds 6, 7: significance level of the bounds (replaced in place when not tabulated)
  // The OUTPUT statement's series (layouts in residual_output_kinds.h); the
  // test needs it.
  std::span<double> output_series;
};

// Kinds 11 to 17: a series the caller computed from the model (the
// response or residuals) instead of the rows. The ARCH kinds keep missing
// values in their time positions; the others take the series without them.
struct ResidualSeriesFields {
  // The series tested (kinds 11 to 13, 15 to 17). Kind 15 leaves it sorted;
  // kinds 12 and 13 replace it by its squares (13 then sorts them).
  std::span<double> residual_series;
  std::int32_t residual_count = 0;   // values stored (kinds 11 to 15), missing ones included
  std::int32_t residual_count2 = 0;  // kinds 15 to 17: n, the values tested
  std::int32_t residual_kind = 0;    // which series the caller computed
  // Raw moments of the non-missing values: [0] the mean (kind 16), [1] the
  // mean square s2 (kinds 11 to 13).
  std::span<const double> residual_moments;
  std::int32_t residual_flag = 1;
  std::int32_t arch_max_order = 0;     // kinds 11 to 13: m, the largest order
  std::int32_t vnr_pvalue_method = 0;  // kind 15: 2 (SIM) p-values from qzdist for n <= 100
  // Kind 14, the BDS test.
  std::int32_t bds_max_dim = 0;        // M, the largest embedding dimension
  double bds_epsilon = 0;              // the closeness distance
  double bds_epsilon_factor = 0;       // D, the distance in standard deviations (for qzdist)
  std::int32_t bds_pvalue_method = 0;  // 2 (SIM): p-values from qzdist for n < 500
  std::span<const double> bds_series;  // the series, without missing values
  std::int32_t bds_count = 0;          // its length n
};

// The PVALUE= choices of the BDS and rank von Neumann tests.
inline constexpr std::int32_t kPValueByDistribution = 1;
inline constexpr std::int32_t kPValueBySimulation = 2;

// Kind 20: rows already transformed by the model's AR filter, regressors
// only (no response), dw_row_count rows of RegressorCount() doubles each.
// The p-values come back in the caller's `pvalues` span.
struct DwTestFields {
  bool skip_first_column = false;  // NOINT: no intercept column among the rows
  std::int32_t response_count = 1;
  std::int32_t column_count = 0;  // design columns, the response included
  std::int32_t max_order = 0;
  std::int32_t row_count = 0;
  std::span<const double> rows;
  std::span<const double> statistics;  // max_order values
  std::span<double> pvalues;           // max_order values

  std::int32_t RegressorCount() const { return column_count - response_count - (skip_first_column ? 1 : 0); }
};

// ---------------------------------------------------------------------------
// Results of each family besides the common statistic and p-value slots.
// ---------------------------------------------------------------------------

// Kinds 1, 2, 3, 5 and 6 to 8: the work regression.
struct RegressionTestResults {
  std::int32_t rows_used = 0;  // the complete rows of the last fit
};

// Kind 2: the powers the test ran, 2 .. powers + 1 (the order asked for,
// lowered while the rows cannot carry it).
struct ResetTestResults {
  std::int32_t powers = 0;
};

// Kind 3: the order the test ran (results 1 .. order: the order asked for,
// bounded by the rows) and the lag lists as it used them.
struct GodfreyTestResults {
  std::int32_t order = 0;
  std::vector<std::int32_t> ar_lags;  // sorted, repeats dropped
  std::int32_t largest_ar_lag = 0;
  std::int32_t largest_second_lag = 0;
};

// Kind 20: orders whose integral put the p-value outside [0, 1] (clamped).
struct DwTestResults {
  std::int32_t clamped_orders = 0;
};

// Kind 5: Jarque-Bera results.
struct JarqueBeraFields {
  double skewness = kDistributionMissingValue;
  double kurtosis = kDistributionMissingValue;  // excess kurtosis
};

// Kind 19: the results of the ERS and Ng-Perron tests besides the
// statistic slots.
struct ErsTestFields {
  std::int32_t lag = 0;                             // chosen by the lag criterion
  double variance = kDistributionMissingValue;      // spectral density at zero (Var)
  double residual_sd = kDistributionMissingValue;   // Ng-Perron: of the final DF-GLS regression
  double pt = kDistributionMissingValue;            // ERS: the point-optimal statistic
  double pt_pvalue = kDistributionMissingValue;     // ERS: its p-value
  double dfgls_pvalue = kDistributionMissingValue;  // ERS: the p-value of DF-GLS
};

// Kinds 4, 10, 18 and 19.
struct UnitRootTestResults {
  std::int32_t largest_lag = 0;  // kinds 4, 18, 19: the largest lag run (at least 1)
  // Kind 10: the bandwidth used; the one asked for when the test stopped
  // before choosing.
  std::int32_t bandwidth = 0;
  ErsTestFields ers;  // kind 19
};

// The part of the request every kind reads: what to run, where the
// messages go, the rows, the lag list, the result slots and the work
// arrays. A kind's routine takes this part and its own family's records,
// never the other families'.
struct SeriesTestCommon {
  // --- What to run -------------------------------------------------------
  SeriesTestKind test_kind = SeriesTestKind::kNone;
  // Which test of kinds 1, 3, 4 and 18 (ChowVariant, GodfreyVariant,
  // PhillipsVariant, DickeyFullerVariant: set and read them by name with
  // SetVariant and VariantIs); kind 6: the outputs wanted; kind 10: the
  // deterministic columns among the regressors.
  std::int32_t variant = 0;

  // --- Findings ----------------------------------------------------------
  // The caller's list for what the engine and the tests find worth a
  // message (a lag or break point replaced, too few rows, a regression that
  // failed), in the order found; the caller issues them. Null: nothing is
  // kept, for a caller that wants no message.
  Findings* findings = nullptr;
  // Where a test hands what belongs in the log at the moment it is found,
  // ahead of the list (a utility-file read that failed, as the host's text
  // of its status). Empty: not wanted.
  FindingsReceiver found_at_once;

  // --- The rows ----------------------------------------------------------
  // true: the rows are in memory in `row_buffer` (nobs rows of
  // regressor_count + response_count doubles); false: in the host utility
  // file `row_file`. The engine sets it to false after a kind that replaced
  // the rows in the utility file.
  bool rows_in_memory = true;
  std::span<const double> row_buffer;  // read, never written
  nuv::Handle row_file = nullptr;
  // A private utility file with a copy of the rows while a test has
  // replaced them (kinds 4 and 10); null when there is none.
  nuv::Handle scratch_file = nullptr;
  std::int32_t nobs = 0;             // n, the number of rows
  std::int32_t regressor_count = 0;  // k, the intercept column included when the model has one
  std::int32_t response_count = 1;   // must be 1
  // The range FitTestRegression fits (1-based, inclusive); set by the tests.
  std::int32_t first_obs = 0;
  std::int32_t last_obs = 0;
  // Singularity tolerance of the work regressions; a missing or non-positive
  // value becomes SINGULAR='s default for the series tests (left in the
  // request).
  double tolerance = 0;

  // --- Lag or break-point list -------------------------------------------
  // The values the kind runs once each: break points (kind 1) or lags
  // (kinds 4, 18; kind 19 its largest lag). With lag_list_given > 0, `lags`
  // holds lag_count entries that the engine sorts and shortens in place
  // (lag_count follows); otherwise `lag` holds the single value (clipped in
  // place) and lag_count keeps the caller's value.
  std::int32_t lag_list_given = 0;
  std::int32_t lag_count = 0;
  std::span<std::int32_t> lags;
  std::int32_t lag = 0;

  // --- Results -----------------------------------------------------------
  bool keep_pvalues = false;     // leave the p-value slots untouched
  bool keep_statistics = false;  // leave the statistic slots untouched
  std::int32_t status = 0;
  // The host's code of a failed utility-file operation (status 1), for the
  // caller to report; 0 otherwise.
  std::int32_t host_status = 0;
  // A line for the log that a test left for its caller (null: none).
  const char* log_note = nullptr;
  std::int32_t result_count = 0;     // in: how many slots to clear; out per kind
  std::int32_t result_capacity = 0;  // 0: the in-place values below
  std::span<double> statistics;
  std::span<double> pvalues;
  std::span<double> extra1;  // kind 1: numerator degrees of freedom
  std::span<double> extra2;  // kind 1: denominator degrees of freedom
  double statistic = kDistributionMissingValue;
  double pvalue = kDistributionMissingValue;
  double extra1_value = kDistributionMissingValue;
  double extra2_value = kDistributionMissingValue;

  // --- Work dimensions (out) ---------------------------------------------
  std::int32_t work_responses = 0;   // response columns of the work regression
  std::int32_t work_regressors = 0;  // regressor columns of the work regression
  std::int32_t work_dim = 0;         // h: dimension of the common work arrays

  // --- Work arrays: set by the engine for one call, empty otherwise ------
  std::span<double> work_matrix;  // (h + 1) x h, the triangular factor
  std::span<double> work_row;     // h + 1: one row as read
  std::span<double> work_vector;  // diagonal of the factor and other work
  std::span<double> test_work;    // the kind's own doubles
  std::span<double> test_work2;
  std::span<double> test_work3;
  std::span<std::int32_t> work_index;
  std::span<char> work_flags;  // status characters of sweeps
  std::span<unsigned char> work_bytes;

  // Result slot i of each kind: the array entry, or the in-place value when
  // result_capacity is 0 (any i then names the one value).
  double& StatisticAt(std::int32_t i) { return result_capacity > 0 ? statistics[Index(i)] : statistic; }
  double& PValueAt(std::int32_t i) { return result_capacity > 0 ? pvalues[Index(i)] : pvalue; }
  double& Extra1At(std::int32_t i) { return result_capacity > 0 ? extra1[Index(i)] : extra1_value; }
  double& Extra2At(std::int32_t i) { return result_capacity > 0 ? extra2[Index(i)] : extra2_value; }

  // The test of a kind that holds two, by name.
  template <typename Variant>
  void SetVariant(Variant which) {
    variant = VariantCode(which);
  }
  template <typename Variant>
  bool VariantIs(Variant which) const {
    return variant == VariantCode(which);
  }

  // Entry i of the lag or break-point list, or the single value.
  std::int32_t LagAt(std::int32_t i) const { return lag_list_given > 0 ? lags[Index(i)] : lag; }
  // Number of lags or break points to run: the list's length or 1.
  std::int32_t LagsToRun() const { return lag_list_given > 0 ? lag_count : 1; }

 private:
  static std::size_t Index(std::int32_t i) { return static_cast<std::size_t>(i); }
};

// The whole request: the common part and every family's records. The
// engine hands a kind's routine the common part and its own family's
// records only.
struct SeriesTestRequest : SeriesTestCommon {
  // --- The inputs of the kind's family -------------------------------------
  ResetTestOptions reset;                 // kind 2
  GodfreyTestOptions godfrey;             // kind 3
  UnitRootTestOptions unit_root;          // kinds 4, 10, 18, 19
  ResidualOutputOptions residual_output;  // kinds 6, 7, 8
  ResidualSeriesFields residual_tests;    // kinds 11 to 17
  DwTestFields durbin_watson;             // kind 20

  // --- The results of the kind's family ------------------------------------
  RegressionTestResults regression_result;  // kinds 1, 2, 3, 5 to 8
  ResetTestResults reset_result;            // kind 2
  GodfreyTestResults godfrey_result;        // kind 3
  JarqueBeraFields jarque_bera;             // kind 5
  UnitRootTestResults unit_root_result;     // kinds 4, 10, 18, 19
  DwTestResults durbin_watson_result;       // kind 20
};

// Runs the test the request names; the status is also left in the request.
[[nodiscard]] series_test_status::Status RunSeriesTest(SeriesTestRequest& request);

// Sorts the list in `lags` (lag_count entries) and shortens it in place as
// the request's kind asks (break points inside the sample for kind 1,
// duplicates dropped otherwise); lag_count follows.
void NormalizeTestLags(SeriesTestRequest& request);

}  // namespace kestrel

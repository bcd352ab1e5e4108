#pragma once
// Per-model settings decoded from a MODEL statement, the option bytes that
// switch estimation methods and printing, and the array-size maxima over all
// MODEL statements of a step.
#include <array>
#include <cstdint>

namespace kestrel {

// 96 per-MODEL option bytes: three leading flag bytes, then indexes 0..92.
struct ModelFlags {
  std::uint8_t outest_type_ols = 0;  // OUTEST rows of the model carry the type OLS
  std::uint8_t covout = 0;           // option bit 1
  std::uint8_t debug = 0;            // option bit 39
  std::array<std::uint8_t, 93> index{};

  std::uint8_t& operator[](int k) { return index[static_cast<std::size_t>(k)]; }
  std::uint8_t operator[](int k) const { return index[static_cast<std::size_t>(k)]; }
};
static_assert(sizeof(ModelFlags) == 96);

// Indexes of ModelFlags the handler reads.
namespace model_flag {
inline constexpr int kFirst = 0;
inline constexpr int kPrinting = 3;
inline constexpr int kGarch = 27;
inline constexpr int kArchInMean = 37;
inline constexpr int kNoVarianceConstant = 39;
inline constexpr int kStudentT = 40;
inline constexpr int kStartupVariance = 67;
inline constexpr int kRowBufferA = 71;
inline constexpr int kRowBufferB = 77;
inline constexpr int kPlots = 89;
}  // namespace model_flag

// Maxima over all MODEL statements of the step (31 entries).
struct WorkArraySizes {
  std::array<std::int32_t, 31> entry{};
  std::int32_t& operator[](int k) { return entry[static_cast<std::size_t>(k)]; }
  std::int32_t operator[](int k) const { return entry[static_cast<std::size_t>(k)]; }
};

namespace work_size {
inline constexpr int kNlagCount = 0;
inline constexpr int kArchOrder = 1;
inline constexpr int kGarchOrder = 2;
inline constexpr int kStartValues = 3;
inline constexpr int kChowList = 4;
inline constexpr int kPhillipsList = 5;
inline constexpr int kAdfList = 6;
inline constexpr int kPchowList = 8;
inline constexpr int kGodfreyOrder = 9;
inline constexpr int kDurbinWatsonOrder = 10;
inline constexpr int kUnitCount = 11;
inline constexpr int kRowColumns = 12;
inline constexpr int kTotalParameters = 13;
inline constexpr int kRestrictionEquations = 14;
inline constexpr int kLargestTestEquations = 15;
inline constexpr int kParameterCount = 16;
inline constexpr int kLargestArLag = 17;
inline constexpr int kRegressors = 18;
inline constexpr int kTestStatements = 19;
inline constexpr int kLargestArchLag = 20;
inline constexpr int kLargestGarchLag = 21;
inline constexpr int kHeteroVariables = 22;
inline constexpr int kDesignColumns = 24;
inline constexpr int kObservationCapacity = 25;  // reused by the handler after sizing
inline constexpr int kOutputSlots = 26;
inline constexpr int kEstimationColumns = 27;
inline constexpr int kBdsLimit = 28;
}  // namespace work_size

// The decoded settings of the current model. Fields the per-model set-up
// fills come first and are left zero by the sizing decode.
struct ModelSettings {
  std::int32_t setup_fields[4] = {};
  std::int32_t simulation_count = 0;
  std::int32_t simulation_seed = 0;
  std::int32_t largest_ar_lag = 0;
  std::int32_t largest_arch_lag = 0;
  std::int32_t largest_garch_lag = 0;
  std::int32_t arch_order = 0;   // q: count of the Q= list
  std::int32_t garch_order = 0;  // p: count of the P= list
  std::int32_t regressors_minus_two = 0;
  std::int32_t unit_columns = 0;
  std::int32_t regressor_count = 0;  // K
  std::int32_t row_columns = 0;
  std::int32_t design_columns = 0;     // N
  std::int32_t total_parameters = 0;   // O
  std::int32_t estimation_columns = 0;
  std::int32_t restriction_equations = 0;
  std::int32_t test_statements = 0;
  std::int32_t largest_test_equations = 0;
  std::int32_t phillips_count = 0;
  std::int32_t adf_count = 0;
  std::int32_t kpss_bandwidth_method = 0;
  std::int32_t kpss_kernel = 0;
  std::int32_t kpss_lag = 0;
  std::int32_t bds_limit = 0;
  double bds_distance = 0;
  std::int32_t bds_pvalue_method = 0;
  std::int32_t bds_series = 0;
  std::int32_t bp_m = 0;
  std::int32_t bp_p = 0;
  double bp_eps = 0;
  double bp_eta = 0;
  std::int32_t bp_printest = 0;
  double bp_seq_level = 0;
  double bp_hac_kernel = 0;
  double bp_kernel_lb = 0;
  double bp_bandwidth = 0;
  double bp_c = 0;
  double bp_gamma = 0;
  double bp_rate = 0;
  double bp_constant = 0;
  std::int32_t bp_threads = 0;
  std::int32_t vnr_pvalue_method = 0;
  std::int32_t vnr_series = 0;
  std::int32_t runs_series = 0;
  std::int32_t tp_series = 0;
  std::int32_t chow_count = 0;
  std::int32_t pchow_count = 0;
  std::int32_t garch_start_form = 0;
  std::int32_t godfrey_order = 0;
  std::int32_t unit_count = 0;
  std::int32_t parameter_count = 0;
  std::int32_t start_value_count = 0;
  std::int32_t garch_type_class = 0;
  std::int32_t variance_model_type = 0;  // set by the variance estimation
  std::int32_t arch_m_form = 0;
  // Work-array pointers (set by the work-array allocation).
  double* parameters_end = nullptr;
  const double* start_values = nullptr;
};

}  // namespace kestrel

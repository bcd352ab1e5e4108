#pragma once
// Per-model settings decoded from a MODEL statement, the option bytes that
// switch estimation methods and printing, and the array-size maxima over all
// MODEL statements of a step.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrel {

// 96 per-MODEL option bytes: three leading flag bytes, then 93 flags in a
// fixed order (the byte after `debug` is flag 0). A flag is 0 or 1 (dw_given
// may also hold 99, a reduced order); its comment says what sets it.
// DecodeModelSettings fills them from a MODEL statement; the statement pass
// and the estimation stages set the others.
struct ModelFlags {
  std::uint8_t outest_type_ols = 0;          // OUTEST rows of the model carry the type OLS
  std::uint8_t covout = 0;                   // COVOUT
  std::uint8_t debug = 0;                    // DEBUG$
  std::uint8_t decoded = 0;                  // set by every decode; the handler clears it before each pass
  std::uint8_t noint = 0;                    // NOINT
  std::uint8_t ar_details = 0;               // AR details (partial autocorrelations, iterations) printed
  std::uint8_t printing = 0;                 // NOPRINT absent
  std::uint8_t itprint = 0;                  // ITPRINT; ALL
  std::uint8_t iterated = 0;                 // ITER; ITYW; ULS or ML
  std::uint8_t method_ml = 0;                // the method is ML
  std::uint8_t uls_or_ml = 0;                // the method is ULS or ML
  std::uint8_t backstep = 0;                 // BACKSTEP
  std::uint8_t all = 0;                      // ALL
  std::uint8_t ginv = 0;                     // GINV; ALL
  std::uint8_t coef = 0;                     // COEF; ALL
  std::uint8_t covb = 0;                     // COVB; ALL
  std::uint8_t corrb = 0;                    // CORRB; ALL
  std::uint8_t print_xpx = 0;                // MERLIN XPX: print the cross products
  std::uint8_t print_inverse = 0;            // MERLIN I: print the inverse of the cross products
  std::uint8_t dw_given = 0;                 // DW= given (the OLS pass may mark the order reduced)
  std::uint8_t exact_dw = 0;                 // DWPROB, cleared by LAGDEP
  std::uint8_t lagdep = 0;                   // LAGDEP
  std::uint8_t lagdep_named = 0;             // the LAGDEP name is still to be matched with the regressors
  std::uint8_t stb = 0;                      // MERLIN STB
  std::uint8_t partial = 0;                  // PARTIAL; ALL
  std::uint8_t nomiss = 0;                   // NOMISS
  std::uint8_t rows_as_fitted = 0;           // rows stacked in the scratch buffer, read again by the series
  std::uint8_t ar_filter_on_rows = 0;        // the AR error filter runs on the rows kept in memory
  std::uint8_t estimates_given_ar = 0;       // the parameter table is the one given the AR parameters
  std::uint8_t hetero_only = 0;              // HETERO without a GARCH part
  std::uint8_t garch = 0;                    // the model has a GARCH part (a Q= list)
  std::uint8_t model_has_arch = 0;           // statement pass: the model before OUTPUT has ARCH or GARCH
  std::uint8_t model_has_hetero = 0;         // statement pass: the model before OUTPUT has HETERO
  std::uint8_t center = 0;                   // CENTER
  std::uint8_t garch_nonnegative = 0;        // TYPE=NONNEGATIVE, STATIONARY or INTEGRATED
  std::uint8_t egarch = 0;                   // TYPE=EGARCH: one exponential term
  std::uint8_t qgarch = 0;                   // TYPE=QGARCH
  std::uint8_t tgarch = 0;                   // TYPE=TGARCH
  std::uint8_t pgarch = 0;                   // TYPE=PGARCH
  std::uint8_t egarch_level = 0;             // TYPE=EGARCH: the start value is a level, not a log
  std::uint8_t arch_in_mean = 0;             // the ARCH-in-mean term (GARCH MEAN)
  std::uint8_t nelson_cao = 0;               // TYPE=NELSONCAO or any other value (the default)
  std::uint8_t no_variance_constant = 0;     // the GARCH option NOINT, kept only for TYPE=INTEGRATED
  std::uint8_t student_t = 0;                // DIST=T
  std::uint8_t integrated = 0;               // TYPE=INTEGRATED
  std::uint8_t stationary = 0;               // TYPE=STATIONARY
  std::uint8_t trust = 0;                    // TRUST; for HETERO without GARCH the HETERO TRUST
  std::uint8_t archtest = 0;                 // ARCHTEST, with or without sub-options
  std::uint8_t archtest_lk = 0;              // ARCHTEST LK; ALL
  std::uint8_t archtest_wl = 0;              // ARCHTEST WL; ALL
  std::uint8_t archtest_qlm = 0;             // ARCHTEST QLM; ALL; ARCHTEST without sub-options
  std::uint8_t archtest_all = 0;             // ARCHTEST ALL
  std::uint8_t bds = 0;                      // BDS
  std::uint8_t vnrrank = 0;                  // VNRRANK
  std::uint8_t runs = 0;                     // RUNS
  std::uint8_t turning_points = 0;           // TP
  std::uint8_t loglikl = 0;                  // LOGLIKL, or forced for ML (see loglik_forced)
  std::uint8_t loglik_forced = 0;            // LOGLIKL set because the method is ML, not asked for
  std::uint8_t ursq = 0;                     // URSQ
  std::uint8_t reserved_56 = 0;              // always 1; not read
  std::uint8_t reserved_57 = 0;              // not set; not read
  std::uint8_t reserved_58 = 0;              // not set; not read
  std::uint8_t godfrey = 0;                  // GODFREY, or a nonzero GODFREY= order
  std::uint8_t reserved_60 = 0;              // not set; not read
  std::uint8_t reserved_61 = 0;              // not set; not read
  std::uint8_t reserved_62 = 0;              // not set; not read
  std::uint8_t reserved_63 = 0;              // not set; not read
  std::uint8_t kpss = 0;                     // STATIONARITY=(KPSS)
  std::uint8_t normal = 0;                   // NORMAL
  std::uint8_t reset = 0;                    // RESET
  std::uint8_t startup_estimated = 0;        // STARTUP=ESTIMATE: the start-up variance is a parameter
  std::uint8_t startup_initial = 0;          // STARTUP=INITONE or INITTWO
  std::uint8_t reserved_69 = 0;              // always 1; not read
  std::uint8_t hqc_shown = 0;                // NOHQC$ absent
  std::uint8_t score_rows = 0;               // score rows kept (a sandwich COVEST or JACOBOUT$)
  std::uint8_t jacobout = 0;                 // JACOBOUT$
  std::uint8_t sandwich_covariance = 0;      // COVEST= code 100 or above (HC0 to HC4, HAC, NEWEYWEST)
  std::uint8_t hac_prewhitening = 0;         // PREWHITENING of the COVEST=HAC options
  std::uint8_t hac_adjustdf = 0;             // ADJUSTDF of the COVEST=HAC options
  std::uint8_t hac_samplesize_int = 0;       // INT of the COVEST=HAC SAMPLESIZE bandwidth
  std::uint8_t break_rows = 0;               // BP: the break-point rows are kept
  std::uint8_t bp_hac = 0;                   // HAC or ROBUST of the BP options
  std::uint8_t bp_prewhitening = 0;          // PREWHITENING of the BP HAC options
  std::uint8_t bp_hr = 0;                    // BP HR
  std::uint8_t bp_he = 0;                    // BP HE
  std::uint8_t bp_hq = 0;                    // BP HQ
  std::uint8_t bp_ho = 0;                    // BP HO
  std::uint8_t bp_samplesize_int = 0;        // INT of the BP SAMPLESIZE bandwidth
  std::uint8_t ols_stage = 0;                // set while the OLS results are produced
  std::uint8_t ldw_absent = 0;               // LDW absent: plain rows, the AR filter runs on the residuals
  std::uint8_t reserved_87 = 0;              // not set; not read
  std::uint8_t output_follows = 0;           // an OUTPUT statement follows the MODEL statement
  std::uint8_t plots = 0;                    // the fit-diagnostics graphs are drawn
  std::uint8_t ignore_nonlin = 0;            // PROC IGNORE_NONLIN$
  std::uint8_t debug_constraints = 0;        // PROC DEBUG_CONSTRAINTS$
  std::uint8_t ar_not_stationary_noted = 0;  // the AR-polynomial-not-stationary note was written
};
static_assert(sizeof(ModelFlags) == 96);
// One flag of ModelFlags, for tables of flags.
using ModelFlag = std::uint8_t ModelFlags::*;
static_assert(offsetof(ModelFlags, decoded) == 3 && offsetof(ModelFlags, garch) == 3 + 27 &&
              offsetof(ModelFlags, plots) == 3 + 89 &&
              offsetof(ModelFlags, ar_not_stationary_noted) == 3 + 92);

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
  std::int32_t design_columns = 0;    // N
  std::int32_t total_parameters = 0;  // O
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

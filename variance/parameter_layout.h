#pragma once
// The settings of a GARCH-family model as its likelihood and derivative
// passes read them, and the order of its parameter vector.
//
// Parameter order (`ParameterLayout`), a block absent when its condition
// fails:
//   b       regression coefficients (r, the intercept included)   always
//   phi     autoregressive coefficients (m)                        always
//   omega   variance constant (ARCH0)                              unless GARCH NOINT
//   alpha   ARCH coefficients (q)                                  always
//   psi     second ARCH set (q)                                    a process with one
//   beta    GARCH coefficients (p)                                 always
//   theta   EGARCH asymmetry                                       shape THETA
//   lambda  PGARCH power                                           shape LAMBDA
//   delta   ARCH-in-mean coefficient                               ARCH-in-mean
//   tdfi    1 / degrees of freedom                                 Student t
//   hs      start-up variance                                      STARTUP=ESTIMATE
//   eta     HETERO coefficients (k)                                always (k may be 0)
// Which blocks a process adds, and their names, its description
// (variance/processes/) says.
#include <cstdint>
#include <span>

#include "variance/processes/process_registry.h"

namespace kestrel::variance {

// The TYPE= kind of a plain GARCH model: it decides the pre-sample values
// (and, for NELSONCAO, the checks of the likelihood).
enum class GarchKind : std::int32_t { kNelsonCao, kNonnegative, kNoConstraint, kStationary, kIntegrated };

// g(h) of the ARCH-in-mean term: ln h, sqrt h (the default) or h.
enum class ArchMeanForm : std::int32_t { kLog = 1, kSqrt = 2, kLinear = 3 };

// Where the pre-sample variance comes from: the preliminary fit's mean
// square error, the STARTUP parameter, or the two INITONE/INITTWO values.
enum class StartupKind : std::int32_t { kMse, kEstimate, kInitialValues };

struct VarianceModelSettings {
  VarianceModelType type = VarianceModelType::kGarch;
  GarchKind garch_kind = GarchKind::kNelsonCao;  // read for type kGarch only
  std::span<const std::int32_t> arch_lags;       // increasing, at least one
  std::span<const std::int32_t> garch_lags;      // increasing, may be empty
  std::span<const std::int32_t> ar_lags;         // increasing, may be empty (module sign: e = u + sum phi u)
  std::int32_t regression_count = 0;             // r: columns of b, the intercept column included
  std::int32_t hetero_count = 0;                 // k
  bool variance_constant = true;                 // omega is a parameter (no GARCH NOINT)
  bool arch_in_mean = false;
  ArchMeanForm mean_form = ArchMeanForm::kSqrt;
  bool student_t = false;  // DIST=T (never for EGARCH)
  StartupKind startup = StartupKind::kMse;
  double startup_variance = 0;    // the preliminary fit's mean square error (kMse, kEstimate's fallback)
  double initial_arch_value = 0;  // kInitialValues: every ARCH-window entry
  double initial_variance = 0;    // kInitialValues: every variance-window entry
  double response_centre = 0;     // CENTER: the response mean, subtracted from a present response
  bool trust_region = false;      // the technique is trust region (NELSONCAO checks)
  std::span<const double> hetero_replacements;  // k values for a missing HETERO value

  const VarianceProcess& Process() const { return ProcessOf(type); }
  // A process that takes the TYPE= kinds, of this kind.
  bool IsGarchKind(GarchKind kind) const { return Process().takes_garch_kinds && garch_kind == kind; }
  std::int32_t ArchCount() const { return static_cast<std::int32_t>(arch_lags.size()); }
  std::int32_t GarchCount() const { return static_cast<std::int32_t>(garch_lags.size()); }
  std::int32_t ArCount() const { return static_cast<std::int32_t>(ar_lags.size()); }
  std::int32_t LargestArchLag() const { return arch_lags.empty() ? 0 : arch_lags.back(); }
  std::int32_t LargestGarchLag() const { return garch_lags.empty() ? 0 : garch_lags.back(); }
  std::int32_t LargestArLag() const { return ar_lags.empty() ? 0 : ar_lags.back(); }
  // L = max(A, G): the length of the variance window.
  std::int32_t LongestVarianceLag() const;
  bool HasSecondSet() const;
  // Values per stored row: r regression columns, the response, k HETERO values.
  std::int32_t RowLength() const { return regression_count + 1 + hetero_count; }
};

// Positions of the parameter blocks; -1 for an absent single parameter.
struct ParameterLayout {
  std::int32_t regression = 0;
  std::int32_t autoregressive = 0;
  std::int32_t omega = -1;
  std::int32_t arch = 0;
  std::int32_t second = 0;  // q entries when the model has the second set
  std::int32_t garch = 0;
  std::int32_t theta = -1;
  std::int32_t lambda = -1;
  std::int32_t delta = -1;
  std::int32_t tdfi = -1;
  std::int32_t startup = -1;
  std::int32_t hetero = 0;
  std::int32_t count = 0;  // n

  static ParameterLayout For(const VarianceModelSettings& settings);
};

// The blocks of one parameter vector, read through a layout.
struct VarianceParameters {
  std::span<const double> b;
  std::span<const double> phi;
  double omega = 0;  // 0 without a variance constant
  std::span<const double> alpha;
  std::span<const double> psi;  // empty without the second set
  std::span<const double> beta;
  double theta = 0;
  double lambda = 1;
  double delta = 0;
  double tdfi = 0;
  double startup = 0;
  std::span<const double> eta;

  static VarianceParameters Read(const VarianceModelSettings& settings, const ParameterLayout& layout,
                                 std::span<const double> theta_vector);
};

}  // namespace kestrel::variance

#pragma once
// Estimation and tests of multiple structural changes in the linear model
// (Bai and Perron 1998, 2003): for l = 0 .. M breaks the partition with the
// least sum of squared residuals, its fit, BIC and LWZ, the break dates'
// confidence intervals; the supF(l), UDmax, WDmax and sequential
// supF(l + 1 | l) tests with critical values and p-values.
//
// Regimes hold at least h = max(floor(eps n), q + 1) rows. With p > 0 fixed
// regressors (partial structural change) the dates and the fixed
// coefficients are found by Bai and Perron's (2003, section 3.1) iteration:
// given beta, the dates of y - X beta on z by dynamic programming; given the
// dates, beta from the full fit; until the SSR changes by no more than
// tolerance times (1 + SSR), at most iteration_limit times.
//
// The sequential test of l + 1 against l breaks takes the l global break
// dates, finds in each regime the single break with the least SSR (both
// parts at least max(h, floor(eta n_r)) rows; eta defaults to eps) and
// reports the largest of the regimes' F statistics (break_regression.h) with
// the date that gives it. Its critical values come from supF(1) with
// trimming eta (eps when eta is not given).
//
// Confidence intervals (break_date_interval.h): the change D of the
// changing coefficients at the break; Q and Omega of each side are the
// regime's own with het_q and het_omega, else the whole sample's; Omega is
// sigma^2 Q without HAC, else the long-run variance of z e by the covariance
// extension's HAC estimator.
#include <array>
#include <vector>

#include "host/extensions/qzescbp/break_date_interval.h"
#include "host/extensions/qzescbp/break_regression.h"

namespace nuvhost::qzescbp {

inline constexpr int kLevelCount = 4;
using Levels = std::array<double, kLevelCount>;

struct BreakOptions {
  int max_breaks = 5;
  double trim = 0.05;
  double eta = 0.0;  // 0 or less: eps
  int iteration_limit = 20;
  double tolerance = 1e-12;
  ErrorOptions errors;
  int threads = 1;
  Levels ci_levels{0.10, 0.05, 0.025, 0.01};
  Levels test_levels{0.10, 0.05, 0.025, 0.01};
};

struct BreakModel {
  bool feasible = false;
  double ssr = 0.0;
  double bic = 0.0;
  double lwz = 0.0;
  int dfe = 0;
  std::vector<int> ends;
  std::vector<std::array<DateInterval, kLevelCount>> intervals;  // one per break
  BreakFit fit;
  Matrix covariance;  // of the W_l estimates, error degrees of freedom divisor
  bool covariance_ok = false;
};

struct TestResult {
  double statistic = 0.0;
  double p_value = 0.0;
  Levels critical{};
};

enum class AnalysisStatus { kOk = 0, kBadInput, kTooLarge, kTooFewRows };

struct BreakAnalysis {
  AnalysisStatus status = AnalysisStatus::kOk;
  int min_length = 0;
  std::vector<BreakModel> models;  // l = 0 .. M
  std::vector<TestResult> supf;    // l = 1 .. M at l - 1
  TestResult udmax;
  std::array<TestResult, kLevelCount> wdmax;  // critical[0] holds the critical value of its level
  std::vector<TestResult> sequential;         // l = 0 .. M: l + 1 against l
  std::vector<int> sequential_break;          // the added date, -1 when none
};

// Rows larger than this are refused: the SSR triangle holds n^2 / 2 values.
inline constexpr int kLargestRowCount = 20000;

BreakAnalysis AnalyseBreaks(const BreakData& data, const BreakOptions& options);

// Information criteria of a model with l breaks (Yao 1988; Liu, Wu and
// Zidek 1997 with c0 = 0.299, delta0 = 0.1): p* = (l + 1) q + l + p,
//   BIC = ln(SSR / n) + p* ln(n) / n,
//   LWZ = ln(SSR / (n - p*)) + (p* / n) c0 (ln n)^(2 + delta0).
double BicCriterion(double ssr, int n, int free_parameters);
double LwzCriterion(double ssr, int n, int free_parameters);

}  // namespace nuvhost::qzescbp

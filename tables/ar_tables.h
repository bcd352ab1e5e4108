#pragma once
// Result tables of the Yule-Walker step of a model with autoregressive
// errors: the residual autocorrelation graph (CorrGraph), the partial
// autocorrelations (PartialAutoCorr), the backward-elimination steps
// (BackStep), the preliminary MSE and AR estimates (PreMSE,
// ARParameterEstimates) and the autocorrelations the AR estimates imply
// (ExpAutocorr). AR estimates are in the module's sign convention.
#include <cstdint>
#include <span>

#include "interface/kestrel_options.h"
#include "interface/output_delivery.h"
#include "module/host/findings.h"
#include "tables/yule_walker_result.h"

namespace kestrel {

inline constexpr int kCorrGraphBarLength = 43;

// The 43-character bar of one autocorrelation: '|' at 0, 21 and 42, stars
// from the centre towards 20 r + 21.5 (truncated, clamped to 0..42).
void BuildCorrGraphBar(double autocorrelation, char (&bar)[kCorrGraphBarLength]);

// CorrGraph: lags 0..p with autocovariance r(k) c0, r(k) and the bar.
// Nothing when p = autocorrelations.size() - 1 is 0.
void WriteCorrGraph(nuv::OutputManager* manager, double c0, std::span<const double> autocorrelations);

// The English ordinal ending of n ("st", "nd", "rd", "th"), two letters.
void FormatOrdinalSuffix(int n, char (&suffix)[2]);

void WritePartialAutocorrelationTable(nuv::OutputManager* manager,
                                      std::span<const PartialAutocorrelationRow> rows);
void WriteBackStepTable(nuv::OutputManager* manager, std::span<const BackStepRow> rows);

// PreMSE and ARParameterEstimates; called only with at least one lag.
void WritePreliminaryEstimates(nuv::OutputManager* manager, double mse, std::span<const int> lags,
                               std::span<const double> estimates, std::span<const double> standard_errors);

// ExpAutocorr of the AR estimates, rows 0..p, when the lags have gaps or
// `requested` (ALL or COEF). Returns 1 (after the note 328/8007) when the
// estimates are not stationary, else 0.
std::int32_t WriteExpectedAutocorrelations(nuv::OutputManager* manager, std::span<const int> lags,
                                           std::span<const double> estimates, bool requested);

// What the Yule-Walker step prints, and how its conditions are reported.
struct YuleWalkerReportOptions {
  bool printing = true;        // not NOPRINT: conditions become notes in the output
  bool ar_tables = true;       // the AR-step tables are printed
  bool partial = false;        // PARTIAL
  bool backstep = false;       // BACKSTEP was requested
  bool all_or_coef = false;    // ALL or COEF
  bool all = false;            // ALL: the Cholesky factor too
  bool gamma_inverse = false;  // GINV
  double slstay = kestrel_options::model_default::kSlstay;      // SLSTAY=
  double singular = kestrel_options::model_default::kSingular;  // SINGULAR=
  const void* ar_names = nullptr;  // NameBuffer per AR parameter, for GammaInverse
};

// Writes the tables of one Yule-Walker step in their order (CorrGraph,
// PartialAutoCorr, BackStep, PreMSE, ARParameterEstimates, ExpAutocorr) and
// reports its conditions: the shrink retry (328/42 or note 328/8042), the
// failure (328/41 or note 328/8041), no lag removed (328/70 or note
// 328/8070 with SLSTAY=), estimates not stationary (328/7 or note
// 328/8007); a condition that goes to the log is added to `findings`, for
// the caller to issue. With GINV the inverse autocovariance matrix of the lags
// (GammaInverse), with ALL or COEF the transformation matrices. Returns the
// step status (1 when the step failed or the estimates are not stationary,
// at least 1012 when a matrix could not be written). `determinant_factor`
// receives the first-observation factor when the matrices are formed.

std::int32_t ReportYuleWalkerStep(nuv::OutputManager* manager, const YuleWalkerReportOptions& options,
                                  const YuleWalkerResult& result, Findings& findings,
                                  double* determinant_factor = nullptr);

// The output of one iteration of iterated Yule-Walker: the group
// "Iteration<i>" holding the factoid YWIterSSE with the iteration number
// and the SSE of that iteration.
void WriteYuleWalkerIteration(nuv::OutputManager* manager, std::int32_t iteration, double sse);

// With ALL or COEF: the Cholesky factor L of the p x p autocovariance
// matrix of the AR process (CholeskyFactor, with ALL) and its inverse, the
// coefficients that transform the first p observations (Coefficients).
// `determinant_factor` receives the product of L's diagonal (the square root
// of the determinant, in units of the innovation variance). A pivot at or
// below `singular` gives the note 328/8010 (and status 1 when it is met in
// the inverse). Returns the step status.
[[nodiscard]] std::int32_t WriteArTransformationMatrices(nuv::OutputManager* manager,
                                                         std::span<const int> lags,
                                                         std::span<const double> estimates, bool all,
                                                         double singular, double& determinant_factor);

}  // namespace kestrel

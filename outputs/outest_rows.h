#pragma once
// The OUTEST row set of one model in one BY group: the estimate row
// ("PARM", or "OLS" under OLDTYPE), with JACOBOUT one "JACOB" row per
// stored per-observation derivative row, and with COVOUT one "COV" row per
// parameter. Every cell a row does not set holds the missing value.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "estimation/outest_status.h"
#include "interface/host_object.h"
#include "outputs/outest_buffers.h"

namespace kestrel {

// One design column of the model as the rows see it: the run-wide number
// that finds its OUTEST column, the name its COV row carries, and whether
// the column has no estimate (a level the BY group lacks, say).
struct OutestItem {
  std::int32_t number = 0;
  std::string name;
  bool excluded = false;
};

struct OutestModelRows {
  std::string_view label;           // the MODEL statement's label, or empty
  std::string_view dependent_name;  // _DEPVAR_
  bool noint = false;
  bool old_type = false;       // OLDTYPE: the estimate row's type is OLS
  bool jacobian_rows = false;  // JACOBOUT: the JACOB rows follow the estimate row
  // Item 0 is the response (its COV slot is the intercept); items 1 .. u-1
  // the regressor columns in design order.
  std::vector<OutestItem> items;
};

// How the parameter vector of the fit is laid out.
enum class OutestFitKind {
  // The intercept slot (whatever NOINT), then one entry per item that is
  // not excluded; the covariance is the inverse cross-product matrix, which
  // the rows scale by the MSE. A model with autoregressive errors adds its
  // AR part (OutestArErrors).
  LeastSquares,
  // Intercept (absent under NOINT), the items not excluded, the AR
  // coefficients, ARCH0 (unless the variance part has no constant), the q
  // ARCH coefficients, the q second-set ones (QGARCH, TGARCH, PGARCH), the p
  // GARCH ones, THETA, LAMBDA, DELTA, TDFI, STARTUP (each when the model has
  // it), the HETERO coefficients; the covariance is that of the estimates.
  VarianceModel,
  // Intercept (absent under NOINT), the items not excluded, the HETERO
  // coefficients.
  HeteroOnly,
};

// The variance part of a GARCH-family model.
struct OutestVariancePart {
  std::vector<std::int32_t> ar_lags;
  std::vector<std::int32_t> arch_lags;   // q
  std::vector<std::int32_t> garch_lags;  // p
  int type_base = 0;                     // VarianceTypeBase: names of the COV rows
  int second_set_type = 0;               // 33, 43 or 53 for QGARCH, TGARCH, PGARCH; else 0
  bool arch0 = true;                     // the variance constant is estimated
  bool theta = false, lambda = false, delta = false, tdfi = false, startup = false;
};

// The autoregressive error part of a least-squares layout.
struct OutestArErrors {
  std::vector<std::int32_t> lags;        // the model's lags, in order
  std::span<const double> coefficients;  // module sign convention, one per lag
  // ULS and ML: the covariance holds the AR parameters after the regression
  // positions, and the COV rows include one per lag. Yule-Walker estimates
  // have no joint covariance: their rows leave the AR columns missing.
  bool joint_covariance = false;
};

struct OutestFit {
  OutestFitKind kind = OutestFitKind::LeastSquares;
  std::span<const double> parameters;
  std::span<const double> covariance;    // packed, by parameter-vector index
  std::string_view status;               // '1' for an estimated parameter
  std::span<const double> raw_diagonal;  // least squares: cross products before the sweep
  double mse = 0;
  double sse = 0;
  double log_likelihood = 0;
  std::int32_t error_df = 0;
  bool maximum_likelihood = false;  // METHOD=ML
  bool bridge_covariance = false;   // the engine bridge supplied the covariance
  OutestVariancePart variance;      // VarianceModel only
  OutestArErrors ar;                // LeastSquares only
  // What _STATUS_ shows for this row set; none keeps what the estimation
  // left in the run state.
  std::optional<OutestStatus> outest_status;
  // HETERO parameters: one per record when the model has HETERO design
  // records (an excluded record has no entry in the vector), else a count.
  std::vector<bool> hetero_excluded;
  std::int32_t hetero_count = 0;
  // The per-observation derivative rows the JACOB rows show, `derivative_width`
  // doubles each, laid out as the parameter vector without its intercept
  // slot under NOINT (least squares: the regressors, then under ULS and ML
  // the AR derivatives; likelihood models: the n scores), and last the
  // value the dependent variable's column shows (the residual of the row in
  // least squares, 1.0 for the likelihood models).
  std::span<const double> derivative_rows;
  std::int32_t derivative_width = 0;
};

// The step's OUTEST data set as the row writers see it; the procedure
// fills it once the data set is defined.
struct OutestSink {
  const OutestLayout* layout = nullptr;
  nuv::Handle writer = nullptr;  // the definitions handle DefineOutestVariables returned
  double* values = nullptr;      // the value array the definition bound (layout->ValueCount())
  OutestRowBuffers* rows = nullptr;
  std::span<const std::int32_t> variables;  // the run-wide variable-list entries
  std::span<const std::int32_t> ar_lags;    // the union AR lags
};

// Writes the row set; writes nothing while the sink lacks its layout,
// writer or value array.
void WriteOutestRows(const OutestSink& sink, const OutestModelRows& model, const OutestFit& fit);

}  // namespace kestrel

#pragma once
// The ordinary least squares pass of one MODEL statement over one BY group:
// pass 1 accumulates the cross products of the design rows by packed rank-one
// updates, the matrix is swept, and pass 2 re-reads the rows for the
// residual summaries.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "estimation/covariance_request.h"
#include "estimation/model_row_source.h"
#include "estimation/pdl_terms.h"
#include "estimation/restriction_rows.h"
#include "estimation/sweep_cross_products.h"
#include "interface/completion_code.h"
#include "interface/kestrel_options.h"
#include "module/host/findings.h"
#include "module/machine_constants.h"
#include "tables/fit_statistics.h"
#include "tables/xpx_matrices.h"

namespace kestrel {

// SINGULAR= never goes below this.
inline constexpr double kSmallestSingularTolerance = machine::kEpsilonTimes8Decimal;
// Score rows for the covariance extension above this many bytes are not
// held: the extension reads them through a callback (ols_score_rows.h),
// unless JACOBOUT keeps them for the OUTEST rows.
inline constexpr std::int64_t kHeldScoreRowsLimit = std::int64_t{8} << 20;
// ln(2 pi) + 1: the constant of the normal log-likelihood per observation.
inline constexpr double kLogLikelihoodConstant = 2.8378770664093453;

// Writes the A restriction rows (coefficients in the regressor columns,
// right-hand side in the last of rows.columns) of a matrix whose leading
// block has order rows.columns; nonzero when a row cannot be built.
using RestrictionRowWriter = std::function<int(RestrictionRows& rows)>;
// Receives each row of the span for the series tests; false when the write
// failed.
using SeriesRowWriter = std::function<bool(std::span<const double> row)>;

// Publishes one cross-product matrix; a negative status is a failed output
// call (already reported).
using CrossProductPublisher = std::function<std::int32_t(const CrossProductMatrix& matrix)>;

// The cross-product matrices the pass prints for the current model: X'X
// before the sweep and the generalized inverse after it, each over the
// intercept (left out under NOINT) and the regressors. The model set-up
// fills it for every model; without a publisher nothing is printed.
struct CrossProductPrinting {
  bool cross_products = false;  // XPX
  bool inverse = false;         // I
  bool all = false;             // ALL: asks for both in a MERLIN model with PDL terms
  CrossProductPublisher publish;

  bool PrintsCrossProducts(bool pdl_mode) const { return publish && (cross_products || (pdl_mode && all)); }
  bool PrintsInverse(bool pdl_mode) const { return publish && (inverse || (pdl_mode && all)); }
};

// What the pass needs to know of the model.
struct OlsModel {
  int raw_columns = 0;        // intercept, regressors before PDL expansion, response
  int hetero_columns = 0;     // HETERO variables after the raw columns
  int design_columns = 0;     // E: after PDL expansion, response last
  int restriction_count = 0;  // A
  int largest_ar_lag = 0;     // H
  int durbin_watson_order = 1;
  bool durbin_watson_given = false;  // DW= was given
  bool no_intercept = false;
  bool center = false;
  bool nomiss = false;
  bool keep_score_rows = false;
  std::int64_t held_score_rows_limit = kHeldScoreRowsLimit;  // bytes; see kHeldScoreRowsLimit
  bool lagged_dependent = false;                             // LAGDEP: Durbin's h or t wanted
  bool by_groups = false;  // the step has BY groups (for the wording of messages)
  double singular = kestrel_options::model_default::kSingular;  // SINGULAR=
  // DEBUG$: the generalized inverse lists the cross products it is given
  // (labelled with column_names) before the least-squares sweep.
  bool list_swept_cross_products = false;
  PdlModel* pdl = nullptr;                // MERLIN PDL terms, or none
  std::vector<std::string> column_names;  // design column names (E of them), for LAGDEP
  // The CLASS levels of each design column as the parameter estimates show
  // them ("c=a"), empty where a column has none or none are given: a
  // message about a column's values names its row of that table.
  std::vector<std::string> column_levels;
  std::string lagdep_name;  // blank or empty when not given
  RestrictionRowWriter append_restrictions;
  SeriesRowWriter write_series_row;
  // COVEST: codes of 100 and above ask the host's covariance extension;
  // without its estimator (not loaded) the OLS covariance stays.
  CovarianceSettings covariance;
  CovarianceEstimator* covariance_estimator = nullptr;
  // The catalogue messages of this model's estimation, in the order they
  // are found (null: not wanted). The procedure issues them before each
  // stage it runs for the model (ModelEstimationHooks, whose tables and
  // messages follow them) and when the estimation or the AR fit returns.
  // A LAGDEP= name that is no regressor (328/87, 871) and a DW= order
  // reduced to 1 (328/78) are among them: the cross products the pass lists
  // (XPX, I and DEBUG$'s swept matrix) go to the listing, so the log's order
  // is kept by the list alone.
  Findings* findings = nullptr;

  template <typename... Kinds, typename... Given>
  void AddFinding(CatalogueMessage<Kinds...> message, Given... arguments) const {
    if (findings != nullptr) findings->Add(message, arguments...);
  }

  bool UsesCovarianceExtension() const { return covariance.covest_code >= kCovestExtensionFirst; }

  // CENTER replaces the intercept by centring the response, so it implies
  // NOINT even when the caller passes only the CENTER flag.
  bool DropsIntercept() const { return no_intercept || center; }

  int RawRowLength() const { return raw_columns + hetero_columns; }
  int MatrixOrder() const { return design_columns + restriction_count; }
  bool PdlMode() const { return pdl != nullptr && pdl->HasTerms(); }
};

// Messages the pass found, as catalogue numbers of group 328 (kept for the
// driver and the tests; the messages themselves go to the model's findings).
struct OlsMessages {
  bool overflow = false;                // 328/92
  bool underflow = false;               // 328/93: a column's squares left the range of doubles
  bool no_observations = false;         // 328/21
  bool durbin_watson_reduced = false;   // 328/78
  bool covariance_unavailable = false;  // 328/553
};

// Everything the later steps and the result tables read.
struct OlsFit {
  std::int32_t step_status = 0;
  OlsMessages messages;
  // counts
  std::int32_t rows_read = 0;
  std::int32_t leading_rows = 0;
  std::int32_t span = 0;
  std::int32_t observations_used = 0;
  std::int32_t rank = 0;
  std::int32_t error_df = 0;
  std::int32_t lagdep_column = 0;
  std::int32_t durbin_watson_order = 1;
  std::uint8_t durbin_watson_flag = 0;        // 1 DW= given, 99 reduced to order 1
  std::vector<std::int32_t> lag_pair_counts;  // H + 1
  // the fit
  std::vector<double> parameters;  // E - 1: intercept, regressors
  std::vector<double> standard_errors;
  std::vector<double> multipliers;   // A
  std::vector<double> raw_ss;        // E
  std::vector<double> corrected_ss;  // E
  std::vector<double> swept;         // packed order E: inverse, estimates, SSE
  // The swept matrix as the pass leaves it: its leading block of order E
  // packed (with a covariance from the extension its regressor block holds
  // that covariance / MSE), its A restriction rows and their diagonal apart.
  std::vector<double> matrix;
  RestrictionRows restrictions;
  std::string status;  // column status of the order E + A matrix
  double sse = 0, sst = 0, mse = 0, root_mse = 0;
  double uncorrected_ss = 0, response_sum = 0, response_mean = 0;
  double rsquare = 0, total_rsquare = 0, uncentered_rsquare = 0;
  double aic = 0, sbc = 0, hqc = 0, log_likelihood = 0;
  double mae = 0, mape = 0;
  std::vector<double> durbin_watson;  // missing until the residual pass computes it
  // score rows of the covariance request: E - NOINT - 1 regressor values and
  // the residual per usable row (empty when they are streamed; the count
  // and width stand either way)
  std::vector<double> score_rows;
  std::int32_t score_row_count = 0;
  std::int32_t score_row_width = 0;
  std::vector<double> hetero_means;
  // The fit as the result tables read it.
  FitStatistics statistics;
};

// Buffers of the pass, sized once per model and reused by every pass.
struct OlsWork {
  std::vector<double> raw_row;
  std::vector<double> design_row;
  std::vector<double> matrix;
  std::vector<std::int32_t> usable_ring;
  std::vector<std::uint8_t> column_seen;  // 1: the column has a nonzero value
  // Usable design rows not yet added to the cross products (pass 1 adds
  // them a block at a time).
  std::vector<double> row_block;
  // The positions of a row's nonzero values (pass 1 adds a row of few of
  // them at their pairs alone).
  std::vector<std::uint32_t> row_nonzeros;
  RestrictionRows restrictions;           // the matrix's restriction rows
  RestrictionRows covariance_rows;        // the restriction rows as written
  std::vector<double> restriction_rows;   // A x (w - 1)
  std::vector<double> covariance_result;  // packed, order w - 1
  // Streamed score rows: one mark per row of the span (1 usable) and the
  // residual of each usable row.
  std::vector<std::uint8_t> score_row_usable;
  std::vector<double> score_residuals;
  CovarianceRequestRecord covariance_request{};
  SweepScratch sweep;
  // The matrix handed to the output: the leading block of the cross
  // products, or of the swept matrix, without the response.
  std::vector<double> printed;
  CrossProductPrinting printing;

  // The row buffers and the cross-product matrix of order E.
  void Size(const OlsModel& model);
  // The row buffers alone, for a pass that re-reads the rows.
  void SizeRows(const OlsModel& model);
};

// A design column's name as LAGDEP= is matched against it: trailing blanks
// dropped, in upper case.
std::string LagdepMatchKey(std::string_view name);

// Runs both passes. The outcome is fit.step_status (0, 108, 120, 1012) and
// fit.observations_used (0 when no row was usable).
void FitOrdinaryLeastSquares(const OlsModel& model, ModelRowSource& rows, OlsWork& work, OlsFit& fit);

// Fills fit.statistics from the pass's sums and has the result tables'
// ComputeFitStatistics derive MSE, the R-squares and the information
// criteria (an untransformed fit: determinant scale 1), then copies them
// into the fit.
void ComputeOlsFitStatistics(const OlsModel& model, OlsFit& fit);

// Score rows handed to the covariance extension: row_count rows of
// row_width values (the regressors in the fit, then the residual).
struct ScoreRows {
  std::span<const double> rows;
  std::int32_t row_count = 0;
  std::int32_t row_width = 0;
  // Instead of `rows`: the reader the extension reads them through.
  nuv::CovarianceRowReader reader = nullptr;
  void* reader_context = nullptr;
};

enum class ExtensionCovarianceOutcome {
  kNotAsked,  // fewer than two score columns or no rows
  kReplaced,
  kRefused,  // the extension said no (328/553 reported): the matrix is as it was
  kFailed,   // the restriction rows could not be formed: the model stops
};

// Replaces the regressor block of the packed `matrix` by the extension's
// covariance of the estimates, computed from the score rows, divided by MSE
// so that the block reads like an inverse cross-product matrix (the later
// multiplication by MSE gives the extension's covariance back). Serves the
// least-squares fit and the final Yule-Walker fit (whitened rows).
ExtensionCovarianceOutcome ReplaceByExtensionCovariance(const OlsModel& model, const ScoreRows& scores,
                                                        const std::string& column_status, double mse,
                                                        std::span<double> matrix, OlsWork& work);

// Copies the leading block of order k of a packed matrix, leaving out row and
// column 0 when skip is 1.
void CopyPackedBlock(std::span<const double> source, std::span<double> destination, int k, int skip);

}  // namespace kestrel

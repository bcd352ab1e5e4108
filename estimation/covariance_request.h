#pragma once
// The request handed to the host's covariance extension for the
// heteroscedasticity- and autocorrelation-consistent covariance of the
// estimates (COVEST=HC0..HC4, HAC, NEWEYWEST), and the routines that move
// its packed result into the model's covariance storage.
#include <cstddef>
#include <cstdint>
#include <span>

#include "interface/covariance_request.h"

namespace kestrel {

// The request record and the estimator object are exchanged with the host's
// extension, so they live with the other shared records.
using nuv::CovarianceRequestRecord;
using CovarianceEstimator = nuv::CovarianceEstimatorObject;

inline constexpr std::int32_t kCovestHac = 105;
inline constexpr std::int32_t kCovestNeweyWest = 187;
inline constexpr std::int32_t kCovestExtensionFirst = 100;
inline constexpr int kCovarianceUnavailableMessage = 553;

// The model's COVEST settings.
struct CovarianceSettings {
  std::int32_t covest_code = 0;
  std::int32_t hac_kernel = 4;  // QS
  double kernel_lb = 0, bandwidth = -1.0, c = 12.0, gamma = 0.75, rate = 0.3333, constant = 0.5;
  bool prewhitening = false, adjust_df = false, sample_size_bandwidth = false;
  bool no_intercept = false;
};

// The score rows and where the result goes.
struct CovarianceInputs {
  std::span<const double> score_rows;  // row_count x row_width
  // Instead of score_rows: the reader that delivers them a block at a time.
  nuv::CovarianceRowReader read_score_rows = nullptr;
  void* read_context = nullptr;
  std::int32_t row_count = 0;
  std::int32_t row_width = 0;
  std::span<const double> restriction_rows;  // restriction_count x (row_width - 1)
  std::int32_t restriction_count = 0;
  const char* column_status = nullptr;  // one character per score column, '0' dropped
  std::span<double> result;             // packed, order row_width - 1
  // Likelihood fits: the source (nuv::kCovarianceSourceGarch or ...Hetero)
  // and the Hessian of minus the log-likelihood (packed, order
  // row_width - 1), whose inverse is the bread. Least squares leaves them.
  std::int32_t source = nuv::kCovarianceSourceLeastSquares;
  std::span<const double> hessian;
  // When not null, receives the extension's status characters: one per
  // parameter, then one per restriction row.
  char* status_out = nullptr;
};

// Fills the request and runs the estimator: -1 when there is no estimator
// (the extension is not loaded), else the estimator's result (0 success).
int RequestCovarianceMatrix(const CovarianceSettings& settings, const CovarianceInputs& inputs,
                            CovarianceRequestRecord& request, CovarianceEstimator* estimator);

// Copies row i of the packed source of order n (i + 1 values) into row
// i + k of the packed destination, columns k .. k + i.
void EmbedPackedTriangle(std::span<const double> source, std::span<double> destination, int n, int k);

// Multiplies the elements of rows k .. k + n - 1, columns k .. the diagonal,
// of a packed matrix by x.
void ScaleMatrixRows(std::span<double> packed, int n, int k, double x);

}  // namespace kestrel

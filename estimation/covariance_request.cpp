/*
 * Turns a model's covariance settings and score data into the shared request record, runs the
 * estimator on it and returns the estimator's code. The record is reused, so a call first clears
 * part of it and then sets the fields. Two separate helpers work on packed triangles, one copying
 * a block to an offset and one scaling a block in place.
 */
#include "estimation/covariance_request.h"

#include <algorithm>
#include <cstring>

#include "kernels/packed_storage.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

constexpr std::int32_t kHacKind = 5;
constexpr std::int32_t kBartlettKernel = 1;
constexpr double kNeweyWestBandwidth = -3.0;
constexpr std::size_t kClearedFrom = 300;
constexpr std::size_t kClearedTo = 420;

using sizes::Count;

}  // namespace

int RequestCovarianceMatrix(const CovarianceSettings& settings, const CovarianceInputs& inputs,
                            CovarianceRequestRecord& request, CovarianceEstimator* estimator) {
  // Checked before anything is written, so on -1 the result and the record keep their old
  // contents.
  if (estimator == nullptr || estimator->compute == nullptr) return -1;
  const int w = inputs.row_width;
  // The last column of a row is the residual, not a parameter: w = 4 gives order 3, so the result
  // needs room for 6 values.
  std::fill_n(inputs.result.begin(), PackedSize(w - 1), 0.0);
  // The statement pass's thread fields stay; the per-request block is cleared.
  std::memset(reinterpret_cast<unsigned char*>(&request) + kClearedFrom, 0, kClearedTo - kClearedFrom);
  // The record holds raw pointers into the caller's storage, which must stay alive until compute
  // returns.
  request.result = inputs.result.data();
  request.source = inputs.source;
  request.hessian = inputs.hessian.empty() ? nullptr : inputs.hessian.data();
  request.status_out = inputs.status_out;
  request.column_status = inputs.column_status;
  const bool streamed = inputs.read_score_rows != nullptr;
  request.score_rows = streamed ? nullptr : inputs.score_rows.data();
  request.read_score_rows = inputs.read_score_rows;
  request.read_context = streamed ? inputs.read_context : nullptr;
  request.residual_column = !streamed && inputs.row_count > 0 ? inputs.score_rows.data() + (w - 1) : nullptr;
  request.one_172 = 1;
  request.zero_176 = 0;
  request.row_count = inputs.row_count;
  request.row_count_192 = inputs.row_count;
  request.parameter_count = w - 1;
  request.row_width = w;
  request.row_width_212 = w;
  // Every request says whether it has restriction rows: the record is
  // reused from model to model.
  const bool restricted = inputs.restriction_count > 0;
  request.restriction_rows = restricted ? inputs.restriction_rows.data() : nullptr;
  request.restriction_count = restricted ? inputs.restriction_count : 0;
  request.restriction_stride = restricted ? w - 1 : 0;
  // Code 103 gives kind 3, but 187 would give 87, so the Newey-West branch sets the kind itself.
  request.covariance_kind = settings.covest_code - kCovestExtensionFirst;
  request.one_380 = 1;
  if (settings.covest_code == kCovestHac) {
    request.covariance_kind = kHacKind;
    request.hac_kernel = settings.hac_kernel;
    request.kernel_lb = settings.kernel_lb;
    request.bandwidth = settings.bandwidth;
    request.c = settings.c;
    request.gamma = settings.gamma;
    request.rate = settings.rate;
    request.constant = settings.constant;
    request.prewhitening = settings.prewhitening ? 1 : 0;
    request.adjust_df = settings.adjust_df ? 1 : 0;
    request.sample_size_bandwidth = settings.sample_size_bandwidth ? 1 : 0;
    request.has_intercept = settings.no_intercept ? 0 : 1;
  } else if (settings.covest_code == kCovestNeweyWest) {
    request.covariance_kind = kHacKind;
    // The kernel and bandwidth in the settings are ignored here, while gamma, rate and constant
    // are still taken from them.
    request.hac_kernel = kBartlettKernel;
    request.kernel_lb = 0.0;
    request.bandwidth = kNeweyWestBandwidth;
    request.c = 0.0;
    request.gamma = settings.gamma;
    request.rate = settings.rate;
    request.constant = settings.constant;
    request.prewhitening = 0;
    request.adjust_df = 0;
    request.sample_size_bandwidth = 1;
    request.has_intercept = settings.no_intercept ? 0 : 1;
  }
  return estimator->compute(estimator, &request);
}

// With n = 2 and k = 1, (1,0) goes to (2,1). The spans must not overlap when k > 0, since (0,0)
// would overwrite (1,1) before it is read.
void EmbedPackedTriangle(std::span<const double> source, std::span<double> destination, int n, int k) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      destination[Count(PackedIndex(i + k, j + k))] = source[Count(PackedIndex(i, j))];
    }
  }
}

// Columns before k keep their values, so covariances with earlier parameters are not scaled.
void ScaleMatrixRows(std::span<double> packed, int n, int k, double x) {
  for (int i = k; i < k + n; ++i) {
    for (int j = k; j <= i; ++j) packed[Count(PackedIndex(i, j))] *= x;
  }
}

}  // namespace kestrel

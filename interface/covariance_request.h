#pragma once
// The records the module and the host's covariance extension ("qzehccme")
// exchange: the request that describes one heteroscedasticity- and
// autocorrelation-consistent covariance, the estimator object the extension
// makes from it, and the extension object itself. Both sides read them by
// byte offset, so the layouts are pinned.
#include <cstddef>
#include <cstdint>

#include "interface/host_object.h"

namespace nuv {

// Reads `count` score rows from row `first` (counted from 0) into `out`,
// row_width doubles a row; 0 on success, nonzero when the rows cannot be
// delivered. The extension asks for rows in increasing order of `first`
// (a block may start before the end of the one before it); an earlier row
// is still served, at the cost of reading from the start again.
using CovarianceRowReader = std::int32_t (*)(void* context, std::int64_t first, std::int32_t count,
                                             double* out);

// One covariance request. The score rows are row-major, row_width doubles
// per row: the parameter_count score columns, then the residual (1.0 for
// fits whose score rows already carry the residual factor). They are
// either held in one array (score_rows) or, when score_rows is null, read
// a block at a time through read_score_rows, so that a caller who can form
// them again from its own data need not hold them all.
//
// Least squares (source 0) leaves the bread to the extension: the inverse
// of the score columns' cross products. A likelihood fit (source
// kCovarianceSourceGarch or kCovarianceSourceHetero) hands its score rows
// (the per-observation gradients of the log-likelihood, residual column
// 1.0) and the Hessian of minus the log-likelihood (packed lower triangle,
// order parameter_count); the bread is then the Hessian's inverse.
struct CovarianceRequestRecord {
  const double* score_rows;             // +0
  CovarianceRowReader read_score_rows;  // +8: used when score_rows is null
  void* read_context;                   // +16: the reader's first argument
  const double* residual_column;        // +24: last value of the first score row
  std::uint8_t reserved_32[48];
  const double* restriction_rows;  // +80: restriction_count rows of restriction_stride doubles
  const double* hessian;           // +88: likelihood sources only, packed, order parameter_count
  // +96: when set, receives parameter_count characters ('1' a column in the
  // fit, '0' one left out), then restriction_count ('1' an independent row,
  // '0' one implied by the earlier ones).
  char* status_out;
  std::uint8_t reserved_104[16];
  double* result;       // +120: packed lower triangle, order parameter_count
  std::int32_t source;  // +128: 0 least squares, else a kCovarianceSource... value
  std::uint8_t reserved_132[40];
  std::int32_t one_172;
  std::int32_t zero_176;
  std::int32_t row_count;  // +180
  std::uint8_t reserved_184[8];
  std::int32_t row_count_192;
  std::int32_t parameter_count;     // +196: row width - 1
  std::int32_t row_width;           // +200
  std::int32_t restriction_count;   // +204
  std::int32_t restriction_stride;  // +208: row width - 1
  std::int32_t row_width_212;
  double kernel_lb;                    // +216
  double bandwidth;                    // +224: a value, or -1 ANDREWS91, -2 NEWEYWEST94, -3 SAMPLESIZE
  double c;                            // +232
  double gamma;                        // +240
  double rate;                         // +248
  double constant;                     // +256
  std::int32_t sample_size_bandwidth;  // +264: 1 takes the integer part of the SAMPLESIZE bandwidth
  std::uint8_t reserved_268[4];
  const char* column_status;  // +272: one character per score column, '0' dropped
  std::uint8_t reserved_280[20];
  std::int32_t covariance_kind;  // +300: 0 to 4 HC0 to HC4, 5 HAC
  std::int32_t hac_kernel;       // +304: 0 truncated, 1 Bartlett, 2 Parzen, 3 Tukey-Hanning, 4 QS
  std::int32_t zero_308;
  std::uint8_t reserved_312[56];
  std::int32_t prewhitening;   // +368
  std::int32_t adjust_df;      // +372
  std::int32_t has_intercept;  // +376: 1 when the first score column is the intercept
  std::int32_t one_380;
  std::uint8_t reserved_384[36];
  std::int32_t zero_420;
  std::int32_t thread_count;  // +424: worker threads the extension may use
  std::uint8_t reserved_428[28];
  std::int64_t work_size;  // +456
  std::int32_t one_464;
  std::uint8_t reserved_468[60];
  std::uint64_t zero_528;
  char (*thread_names)[8];          // +536: one 8-character name per thread
  std::int32_t thread_name_length;  // +544
  std::uint8_t reserved_548[12];
};
static_assert(offsetof(CovarianceRequestRecord, score_rows) == 0);
static_assert(offsetof(CovarianceRequestRecord, read_score_rows) == 8);
static_assert(offsetof(CovarianceRequestRecord, read_context) == 16);
static_assert(offsetof(CovarianceRequestRecord, residual_column) == 24);
static_assert(offsetof(CovarianceRequestRecord, restriction_rows) == 80);
static_assert(offsetof(CovarianceRequestRecord, hessian) == 88);
static_assert(offsetof(CovarianceRequestRecord, status_out) == 96);
static_assert(offsetof(CovarianceRequestRecord, result) == 120);
static_assert(offsetof(CovarianceRequestRecord, source) == 128);
static_assert(offsetof(CovarianceRequestRecord, one_172) == 172);
static_assert(offsetof(CovarianceRequestRecord, row_count) == 180);
static_assert(offsetof(CovarianceRequestRecord, row_count_192) == 192);
static_assert(offsetof(CovarianceRequestRecord, parameter_count) == 196);
static_assert(offsetof(CovarianceRequestRecord, row_width) == 200);
static_assert(offsetof(CovarianceRequestRecord, restriction_count) == 204);
static_assert(offsetof(CovarianceRequestRecord, restriction_stride) == 208);
static_assert(offsetof(CovarianceRequestRecord, row_width_212) == 212);
static_assert(offsetof(CovarianceRequestRecord, kernel_lb) == 216);
static_assert(offsetof(CovarianceRequestRecord, bandwidth) == 224);
static_assert(offsetof(CovarianceRequestRecord, c) == 232);
static_assert(offsetof(CovarianceRequestRecord, gamma) == 240);
static_assert(offsetof(CovarianceRequestRecord, rate) == 248);
static_assert(offsetof(CovarianceRequestRecord, constant) == 256);
static_assert(offsetof(CovarianceRequestRecord, sample_size_bandwidth) == 264);
static_assert(offsetof(CovarianceRequestRecord, column_status) == 272);
static_assert(offsetof(CovarianceRequestRecord, covariance_kind) == 300);
static_assert(offsetof(CovarianceRequestRecord, hac_kernel) == 304);
static_assert(offsetof(CovarianceRequestRecord, zero_308) == 308);
static_assert(offsetof(CovarianceRequestRecord, prewhitening) == 368);
static_assert(offsetof(CovarianceRequestRecord, adjust_df) == 372);
static_assert(offsetof(CovarianceRequestRecord, has_intercept) == 376);
static_assert(offsetof(CovarianceRequestRecord, one_380) == 380);
static_assert(offsetof(CovarianceRequestRecord, zero_420) == 420);
static_assert(offsetof(CovarianceRequestRecord, thread_count) == 424);
static_assert(offsetof(CovarianceRequestRecord, work_size) == 456);
static_assert(offsetof(CovarianceRequestRecord, one_464) == 464);
static_assert(offsetof(CovarianceRequestRecord, zero_528) == 528);
static_assert(offsetof(CovarianceRequestRecord, thread_names) == 536);
static_assert(offsetof(CovarianceRequestRecord, thread_name_length) == 544);
static_assert(sizeof(CovarianceRequestRecord) == 560);

// Sources of the score rows.
inline constexpr std::int32_t kCovarianceSourceLeastSquares = 0;
inline constexpr std::int32_t kCovarianceSourceHetero = 14;
inline constexpr std::int32_t kCovarianceSourceGarch = 15;

// Covariance kinds and HAC kernel codes of the request.
inline constexpr std::int32_t kCovarianceKindHc0 = 0;
inline constexpr std::int32_t kCovarianceKindHc4 = 4;
inline constexpr std::int32_t kCovarianceKindHac = 5;
inline constexpr std::int32_t kHacKernelTruncated = 0;
inline constexpr std::int32_t kHacKernelBartlett = 1;
inline constexpr std::int32_t kHacKernelParzen = 2;
inline constexpr std::int32_t kHacKernelTukeyHanning = 3;
inline constexpr std::int32_t kHacKernelQuadraticSpectral = 4;
// Negative BANDWIDTH values name a data-driven choice.
inline constexpr double kBandwidthAndrews91 = -1.0;
inline constexpr double kBandwidthNeweyWest94 = -2.0;
inline constexpr double kBandwidthSampleSize = -3.0;

// An object whose release routine sits at byte 16 (the extension's
// per-thread objects).
struct CovarianceExtensionObject {
  void* reserved0 = nullptr;
  void* reserved8 = nullptr;
  int (*release)(CovarianceExtensionObject* self) = nullptr;  // +16
};
static_assert(offsetof(CovarianceExtensionObject, release) == 16);

// The estimator the extension makes from a request: compute writes the
// packed covariance into the request's result and returns 0, or nonzero
// when it cannot honour the request (the result then stays zero).
struct CovarianceEstimatorObject {
  int (*compute)(CovarianceEstimatorObject* self, CovarianceRequestRecord* request) = nullptr;  // +0
  std::uint8_t reserved8[112] = {};
  CovarianceExtensionObject** per_thread_objects = nullptr;  // +120: per_thread_count entries
  // +128: the number of per-thread objects the extension made; it may make
  // fewer than the request's thread count, and the caller releases these.
  std::int32_t per_thread_count = 0;
  std::uint8_t reserved132[4] = {};
  int (*release)(CovarianceEstimatorObject* self) = nullptr;  // +136
};
static_assert(offsetof(CovarianceEstimatorObject, compute) == 0);
static_assert(offsetof(CovarianceEstimatorObject, per_thread_objects) == 120);
static_assert(offsetof(CovarianceEstimatorObject, per_thread_count) == 128);
static_assert(offsetof(CovarianceEstimatorObject, release) == 136);

// The extension object: release at byte 16 (as every extension), the
// estimator factory at byte 208 (null when the request cannot be served).
struct CovarianceExtensionEntry {
  void* reserved0 = nullptr;
  void* reserved8 = nullptr;
  ExtensionReleaseFn release = nullptr;  // +16, called as every extension's
  std::uint8_t reserved24[184] = {};
  CovarianceEstimatorObject* (*make_estimator)(CovarianceRequestRecord* request) = nullptr;  // +208
};
static_assert(offsetof(CovarianceExtensionEntry, release) == 16);
static_assert(offsetof(CovarianceExtensionEntry, make_estimator) == 208);

}  // namespace nuv

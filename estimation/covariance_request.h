#pragma once
// The request handed to the host's covariance extension for the
// heteroscedasticity- and autocorrelation-consistent covariance of the
// estimates (COVEST=HC0..HC4, HAC, NEWEYWEST), and the routines that move
// its packed result into the model's covariance storage.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrel {

// The extension reads the record by byte offsets; the layout is fixed.
struct CovarianceRequestRecord {
  const double* score_rows;           // row-major, row width doubles per row
  std::uint8_t reserved_8[16];
  const double* residual_column;      // last value of the first score row
  std::uint8_t reserved_32[48];
  const double* restriction_rows;     // restriction count rows of row width - 1
  std::uint8_t reserved_88[32];
  double* result;                     // packed, order row width - 1
  std::uint8_t reserved_128[44];
  std::int32_t one_172;
  std::int32_t zero_176;
  std::int32_t row_count;
  std::uint8_t reserved_184[8];
  std::int32_t row_count_192;
  std::int32_t parameter_count;       // row width - 1
  std::int32_t row_width;
  std::int32_t restriction_count;
  std::int32_t restriction_stride;    // row width - 1
  std::int32_t row_width_212;
  double kernel_lb;
  double bandwidth;
  double c;
  double gamma;
  double rate;
  double constant;
  std::int32_t sample_size_bandwidth;
  std::uint8_t reserved_268[4];
  const char* column_status;
  std::uint8_t reserved_280[20];
  std::int32_t covariance_kind;       // COVEST code - 100
  std::int32_t hac_kernel;
  std::int32_t zero_308;
  std::uint8_t reserved_312[56];
  std::int32_t prewhitening;
  std::int32_t adjust_df;
  std::int32_t has_intercept;
  std::int32_t one_380;
  std::uint8_t reserved_384[36];
  std::int32_t zero_420;
  std::int32_t thread_count;          // statement pass
  std::uint8_t reserved_428[28];
  std::int64_t work_size;             // statement pass
  std::int32_t one_464;               // statement pass
  std::uint8_t reserved_468[60];
  std::uint64_t zero_528;             // statement pass
  char (*thread_names)[8];            // statement pass
  std::int32_t thread_name_length;    // statement pass
  std::uint8_t reserved_548[12];
};
static_assert(offsetof(CovarianceRequestRecord, score_rows) == 0);
static_assert(offsetof(CovarianceRequestRecord, residual_column) == 24);
static_assert(offsetof(CovarianceRequestRecord, restriction_rows) == 80);
static_assert(offsetof(CovarianceRequestRecord, result) == 120);
static_assert(offsetof(CovarianceRequestRecord, one_172) == 172);
static_assert(offsetof(CovarianceRequestRecord, row_count) == 180);
static_assert(offsetof(CovarianceRequestRecord, row_count_192) == 192);
static_assert(offsetof(CovarianceRequestRecord, parameter_count) == 196);
static_assert(offsetof(CovarianceRequestRecord, row_width) == 200);
static_assert(offsetof(CovarianceRequestRecord, restriction_count) == 204);
static_assert(offsetof(CovarianceRequestRecord, restriction_stride) == 208);
static_assert(offsetof(CovarianceRequestRecord, row_width_212) == 212);
static_assert(offsetof(CovarianceRequestRecord, kernel_lb) == 216);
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

// The estimator object the extension makes from the request; its compute
// routine writes the packed covariance into the request's result.
struct CovarianceEstimator {
  int (*compute)(CovarianceEstimator* self, CovarianceRequestRecord* request) = nullptr;
};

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
  std::span<const double> score_rows;     // row_count x row_width
  std::int32_t row_count = 0;
  std::int32_t row_width = 0;
  std::span<const double> restriction_rows;  // restriction_count x (row_width - 1)
  std::int32_t restriction_count = 0;
  const char* column_status = nullptr;
  std::span<double> result;               // packed, order row_width - 1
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

/*
 * Adapts a raw covariance request to the typed input of the robust covariance computation and
 * writes the answer back. The extension makes an estimator, whose compute callback converts the
 * request, runs the computation and then stores the packed result and the status marks. A refusal
 * at either stage is logged and returned as nonzero before any output is written. The estimator
 * carries no data from one request to the next.
 */
#include "host/extensions/qzehccme/covariance_extension.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "host/core/session.h"

namespace nuvhost::qzehccme {

namespace {

constexpr int kRefused = 1;
// Limits the number of per-thread objects an estimator hands out; the thread count passed to the
// computation is not limited by it.
constexpr std::int32_t kLargestThreadCount = 256;

struct PerThreadObject {
  nuv::CovarianceExtensionObject object;  // first: the module sees this
  bool released = false;
};

// per_thread owns the objects, while per_thread_table lists their addresses in the plain array the
// module reads. Each object is allocated separately, so its address holds when the vectors grow.
struct Estimator {
  nuv::CovarianceEstimatorObject object;  // first: the module sees this
  std::vector<std::unique_ptr<PerThreadObject>> per_thread;
  std::vector<nuv::CovarianceExtensionObject*> per_thread_table;
};

struct Extension {
  nuv::CovarianceExtensionEntry object;
};

// Only marks the object. The estimator owns the memory and frees it on its own release, so a
// delete here would free it twice.
int ReleasePerThread(nuv::CovarianceExtensionObject* self) {
  reinterpret_cast<PerThreadObject*>(self)->released = true;
  return 0;
}

int Compute(nuv::CovarianceEstimatorObject*, nuv::CovarianceRequestRecord* request) {
  return request == nullptr ? kRefused : ComputeRequest(*request);
}

int ReleaseEstimator(nuv::CovarianceEstimatorObject* self) {
  delete reinterpret_cast<Estimator*>(self);
  return 0;
}

// Only the thread count is taken from this request; the data is read anew from the request given
// to each compute call.
nuv::CovarianceEstimatorObject* MakeEstimator(nuv::CovarianceRequestRecord* request) {
  if (request == nullptr) return nullptr;
  auto* estimator = new Estimator{};
  estimator->object.compute = &Compute;
  estimator->object.release = &ReleaseEstimator;
  // A count of -3 becomes 0 and 1000 becomes 256.
  const std::int32_t threads = std::clamp(request->thread_count, 0, kLargestThreadCount);
  for (std::int32_t i = 0; i < threads; ++i) {
    auto object = std::make_unique<PerThreadObject>();
    object->object.release = &ReleasePerThread;
    estimator->per_thread_table.push_back(&object->object);
    estimator->per_thread.push_back(std::move(object));
  }
  estimator->object.per_thread_count = threads;
  // The array's address is taken after the loop because adding entries may move it.
  estimator->object.per_thread_objects = estimator->per_thread_table.empty()
                                             ? nullptr
                                             : estimator->per_thread_table.data();
  return &estimator->object;
}

int ReleaseExtension(nuv::ExtensionObject* self) {
  delete reinterpret_cast<Extension*>(self);
  return 0;
}

// Without a current session the reason is dropped, and the caller still sees the nonzero return.
void LogRefusal(const std::string& reason) {
  if (Session::HasCurrent()) Session::Current().Log(LogLevel::Warning, reason);
}

}  // namespace

// The spans in the result point into the request's arrays, so those must outlive the input. On a
// refusal the input is only partly filled, and status has to be checked before it is used.
RobustCovarianceInput InputFromRequest(const nuv::CovarianceRequestRecord& request,
                                       CovarianceStatus& status) {
  RobustCovarianceInput input;
  status = CovarianceStatus::kOk;
  const int p = request.parameter_count;
  // Each row holds one column more than there are parameters, so three parameters need a row width
  // of 4. Zero rows are accepted even without an array or a reader.
  if (request.row_width < 2 || p != request.row_width - 1 || request.row_count < 0 ||
      request.result == nullptr ||
      (request.row_count > 0 && request.score_rows == nullptr && request.read_score_rows == nullptr)) {
    status = CovarianceStatus::kBadRequest;
    return input;
  }
  input.row_count = request.row_count;
  input.row_width = request.row_width;
  // The array takes precedence when the request has both an array and a reader.
  if (request.score_rows != nullptr) {
    input.score_rows = std::span<const double>(
        request.score_rows,
        static_cast<std::size_t>(request.row_count) * static_cast<std::size_t>(request.row_width));
  } else {
    input.read_score_rows = request.read_score_rows;
    input.read_context = request.read_context;
  }
  if (request.restriction_count > 0) {
    // Restriction rows may be wider than the parameters but not narrower.
    if (request.restriction_rows == nullptr || request.restriction_stride < p) {
      status = CovarianceStatus::kBadRequest;
      return input;
    }
    input.restriction_count = request.restriction_count;
    input.restriction_stride = request.restriction_stride;
    input.restriction_rows = std::span<const double>(
        request.restriction_rows, static_cast<std::size_t>(request.restriction_count) *
                                      static_cast<std::size_t>(request.restriction_stride));
  }
  // Least squares requests leave the Hessian empty, even if one was supplied. Other sources must
  // give a packed triangle, which is 6 values for three parameters.
  if (request.source != nuv::kCovarianceSourceLeastSquares) {
    if (request.hessian == nullptr) {
      status = CovarianceStatus::kBadRequest;
      return input;
    }
    input.hessian = std::span<const double>(
        request.hessian, static_cast<std::size_t>(p) * static_cast<std::size_t>(p + 1) / 2);
  }
  // Columns count as fitted by default, and only the character '0' takes one out.
  input.in_fit.assign(static_cast<std::size_t>(p), 1);
  if (request.column_status != nullptr) {
    for (int j = 0; j < p; ++j)
      input.in_fit[static_cast<std::size_t>(j)] = request.column_status[j] == '0' ? 0 : 1;
  }
  const std::int32_t kind = request.covariance_kind;
  // The range check has to precede the cast below, which relies on both enumerations numbering the
  // kinds alike.
  if (kind < nuv::kCovarianceKindHc0 || kind > nuv::kCovarianceKindHac) {
    status = CovarianceStatus::kUnknownKind;
    return input;
  }
  input.kind = static_cast<CovarianceKind>(kind);
  HacOptions& hac = input.hac;
  hac.kernel = request.hac_kernel;
  hac.bandwidth = request.bandwidth;
  hac.kernel_lower_bound = request.kernel_lb;
  hac.c = request.c;
  hac.gamma = request.gamma;
  hac.rate = request.rate;
  hac.constant = request.constant;
  hac.integer_sample_size = request.sample_size_bandwidth != 0;
  hac.prewhitening = request.prewhitening != 0;
  hac.adjust_df = request.adjust_df != 0;
  hac.first_column_is_intercept = request.has_intercept != 0;
  input.threads.threads = std::max(1, request.thread_count);
  // The span's element type is char[8], so names of another length are ignored and the threads run
  // without them.
  if (request.thread_names != nullptr && request.thread_count > 0 && request.thread_name_length == 8) {
    input.threads.names = std::span<const char[8]>(request.thread_names,
                                                   static_cast<std::size_t>(request.thread_count));
  }
  return input;
}

int ComputeRequest(nuv::CovarianceRequestRecord& request) {
  CovarianceStatus status = CovarianceStatus::kOk;
  const RobustCovarianceInput input = InputFromRequest(request, status);
  RobustCovariance result;
  // A request refused during conversion skips the computation, and the still empty result goes
  // only into the log text.
  if (status == CovarianceStatus::kOk) {
    result = ComputeRobustCovariance(input);
    status = result.status;
  }
  if (status != CovarianceStatus::kOk) {
    LogRefusal(DescribeStatus(status, input, result));
    return kRefused;
  }
  const int p = request.parameter_count;
  // Writes the lower triangle row by row, so element (i, j) lands at i(i + 1)/2 + j. For example,
  // (2, 1) is at index 4.
  double* packed = request.result;
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j <= i; ++j) *packed++ = result.covariance(i, j);
  }
  if (request.status_out != nullptr) {
    // Column marks come first and restriction marks follow directly, without separator or
    // terminator. The caller's buffer needs room for both.
    char* mark = request.status_out;
    for (char kept : result.in_fit) *mark++ = kept != 0 ? '1' : '0';
    for (char kept : result.independent_restrictions) *mark++ = kept != 0 ? '1' : '0';
  }
  return 0;
}

nuv::ExtensionObject* MakeExtension() {
  auto* extension = new Extension{};
  extension->object.release = &ReleaseExtension;
  extension->object.make_estimator = &MakeEstimator;
  return reinterpret_cast<nuv::ExtensionObject*>(&extension->object);
}

}  // namespace nuvhost::qzehccme

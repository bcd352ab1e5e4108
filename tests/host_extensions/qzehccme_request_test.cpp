// The covariance extension as the module meets it: loaded by name from the
// host's registry, an estimator made from the step's request, packed
// results, refusals that leave the result zero and say why in the log, and
// results that do not depend on the number of worker threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host/core/session.h"
#include "host/extensions/qzehccme/covariance_extension.h"
#include "host/extensions/registry.h"
#include "interface/covariance_request.h"
#include "tests/host_extensions/robust_covariance_oracle.h"
#include "tests/support/test_host.h"

namespace {

using covariance_oracle::Dense;
using covariance_oracle::Fit;

constexpr int kThreads = 6;

// The request as the statement pass leaves it: cleared, thread fields set.
nuv::CovarianceRequestRecord StepRequest(std::vector<std::array<char, 8>>& names, int threads) {
  nuv::CovarianceRequestRecord request;
  // Every field not set below stays zero or null, which here means no status string, no
  // restrictions and no row reader.
  std::memset(&request, 0, sizeof request);
  // Names are eight characters padded with blanks and without a terminator, which is why the
  // length is passed as well.
  names.assign(static_cast<std::size_t>(threads), {'h', 'c', 'c', 'm', 'e', ' ', ' ', ' '});
  request.thread_count = threads;
  request.work_size = 1024000;
  request.one_464 = 1;
  // The request points into the caller's vector, so names must outlive it, and refilling the same
  // vector for another request can invalidate this pointer.
  request.thread_names = reinterpret_cast<char(*)[8]>(names.data());
  request.thread_name_length = 8;
  return request;
}

void FillScores(nuv::CovarianceRequestRecord& request, const std::vector<double>& rows, int n, int width,
                std::vector<double>& result) {
  // width counts the regressors and the residual. A width of 4 means 3 parameters and 4 * 3 / 2 =
  // 6 packed entries.
  result.assign(static_cast<std::size_t>(width * (width - 1) / 2), 0.0);
  request.score_rows = rows.data();
  request.residual_column = rows.data() + (width - 1);
  request.result = result.data();
  request.row_count = request.row_count_192 = n;
  request.parameter_count = width - 1;
  request.row_width = request.row_width_212 = width;
}

class ExtensionRequest : public ::testing::Test {
 protected:
  testing_support::TestHost host;
  std::vector<std::array<char, 8>> names;
  // Members are initialised in order of declaration, and StepRequest writes into names, so names
  // has to be declared first.
  nuv::CovarianceRequestRecord request = StepRequest(names, kThreads);
  std::vector<double> result;
};

TEST_F(ExtensionRequest, LoadedByNameServesAnHc0RequestAndReleasesInTheHandlersOrder) {
  nuv::ExtensionObject* loaded = nuvhost::LoadExtension("QZEHCCME");
  ASSERT_NE(loaded, nullptr);
  // The registry returns the general object type, and the cast gives access to this extension's
  // entry points. Both pointers refer to one object, so it is released once.
  auto* extension = reinterpret_cast<nuv::CovarianceExtensionEntry*>(loaded);
  ASSERT_NE(extension->make_estimator, nullptr);
  // The estimator is made while only the thread fields are set. The scores come later, and the
  // same request is handed over again to compute.
  nuv::CovarianceEstimatorObject* estimator = extension->make_estimator(&request);
  ASSERT_NE(estimator, nullptr);
  ASSERT_NE(estimator->per_thread_objects, nullptr);

  const covariance_oracle::Simulated data = covariance_oracle::SimulateRegression(40, 0.4, 2);
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y);
  const std::vector<double> rows = fit.scores.Rows();
  FillScores(request, rows, 40, 4, result);
  request.covariance_kind = 0;
  ASSERT_EQ(estimator->compute(estimator, &request), 0);
  const Dense want = covariance_oracle::Hc(fit, 0, 3);
  // Packed lower triangle, row by row.
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(result[at++], want(i, j), 1e-12 * want(0, 0));

  // The per-thread array is reached through the estimator, so its objects are released first, then
  // the estimator, and the extension last.
  for (int i = 0; i < kThreads; ++i) {
    nuv::CovarianceExtensionObject* object = estimator->per_thread_objects[i];
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->release(object), 0);
  }
  EXPECT_EQ(estimator->release(estimator), 0);
  EXPECT_EQ(extension->release(loaded), 0);
}

// The module hands the status character of each score column; a '0'
// column keeps zero variance and covariances.
TEST_F(ExtensionRequest, StatusStringDropsAColumn) {
  const covariance_oracle::Simulated data = covariance_oracle::SimulateRegression(40, 0.4, 4);
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y);
  std::vector<double> rows;
  for (int i = 0; i < 40; ++i) {
    // Column 2 is twice column 1, so the three columns kept span the same space as the original
    // fit and its residuals still hold.
    rows.insert(rows.end(), {data.x(i, 0), data.x(i, 1), 2 * data.x(i, 1), data.x(i, 2),
                             fit.scores.e[static_cast<std::size_t>(i)]});
  }
  FillScores(request, rows, 40, 5, result);
  request.covariance_kind = 3;
  request.column_status = "1101";
  ASSERT_EQ(nuvhost::qzehccme::ComputeRequest(request), 0);
  const Dense want = covariance_oracle::Hc(fit, 3, 3);
  const int kept[] = {0, 1, 3};
  auto packed = [&](int i, int j) {
    // Entry (i, j) with i >= j lies at i (i + 1) / 2 + j. For (3, 1) that is 6 + 1 = 7; ordering
    // the pair first makes (1, 3) find the same place.
    return result[static_cast<std::size_t>(std::max(i, j) * (std::max(i, j) + 1) / 2 + std::min(i, j))];
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(packed(2, i), 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(packed(kept[i], kept[j]), want(i, j), 1e-11 * want(0, 0));
}

struct RefusalCase {
  std::string name;
  int rows;
  int kind;
  int kernel;
  double bandwidth;
  std::string reason;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ExtensionRefusal : public ExtensionRequest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ExtensionRefusal, LeavesTheResultZeroAndLogsTheReason) {
  const RefusalCase& c = GetParam();
  const covariance_oracle::Simulated data = covariance_oracle::SimulateRegression(10, 0.4, 4);
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y);
  const std::vector<double> rows = fit.scores.Rows();
  FillScores(request, rows, c.rows, 4, result);
  request.covariance_kind = c.kind;
  request.hac_kernel = c.kernel;
  request.bandwidth = c.bandwidth;
  // The step is opened before the request so that the warning lands in its log.
  const nuvhost::StepRecord& step = host.session.BeginStep("KESTREL");
  EXPECT_NE(nuvhost::qzehccme::ComputeRequest(request), 0);
  EXPECT_TRUE(std::all_of(result.begin(), result.end(), [](double x) { return x == 0.0; }));
  ASSERT_FALSE(step.log.empty());
  EXPECT_EQ(step.log.back().level, nuvhost::LogLevel::Warning);
  EXPECT_NE(step.log.back().text.find(c.reason), std::string::npos) << step.log.back().text;
}

// Each case has one reason for refusal. Two rows cannot support three parameters, and kind 9 and
// kernel 8 are not known codes. Not every negative bandwidth is refused: -1 is served in the
// thread cases below.
INSTANTIATE_TEST_SUITE_P(Requests, ExtensionRefusal,
                         ::testing::Values(RefusalCase{"fewer_rows_than_parameters", 2, 1, 0, 0,
                                                       "more observations (2) than free parameters (3)"},
                                           RefusalCase{"unknown_kind", 10, 9, 0, 0, "covariance kind"},
                                           RefusalCase{"unknown_kernel", 10, 5, 8, 2, "kernel code 8"},
                                           RefusalCase{"negative_bandwidth", 10, 5, 1, -4, "bandwidth -4"}),
                         [](const auto& case_info) { return case_info.param.name; });

// The n-by-k products are summed per fixed chunk in chunk order, so one
// thread and several give the same bits.
struct ThreadCase {
  std::string name;
  int kind;
  int kernel;
  double bandwidth;
  int prewhitening;
};
void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

class ExtensionThreads : public ExtensionRequest, public ::testing::WithParamInterface<ThreadCase> {};

TEST_P(ExtensionThreads, ResultIsTheSameForOneAndSeveralThreads) {
  const ThreadCase& c = GetParam();
  // Floating-point sums depend on the order of the additions, so there must be enough rows to fill
  // several chunks; otherwise the two runs would hardly differ.
  const int n = 120000;
  const covariance_oracle::Simulated data = covariance_oracle::SimulateRegression(n, 0.5, 8);
  std::vector<double> rows;
  rows.reserve(static_cast<std::size_t>(n) * 4);
  // y - 1 is used as the residual. It need not come from a fit, since the two runs are only
  // compared with each other.
  for (int i = 0; i < n; ++i)
    rows.insert(rows.end(), {1.0, data.x(i, 1), data.x(i, 2), data.y[static_cast<std::size_t>(i)] - 1.0});
  std::vector<std::vector<double>> answers;
  for (const int threads : {1, kThreads}) {
    nuv::CovarianceRequestRecord r = StepRequest(names, threads);
    std::vector<double> out;
    FillScores(r, rows, n, 4, out);
    r.covariance_kind = c.kind;
    r.hac_kernel = c.kernel;
    r.bandwidth = c.bandwidth;
    r.prewhitening = c.prewhitening;
    r.has_intercept = 1;
    ASSERT_EQ(nuvhost::qzehccme::ComputeRequest(r), 0);
    answers.push_back(out);
  }
  // Guards against two results left at zero, which would also compare equal.
  EXPECT_GT(answers[0][0], 0.0);
  EXPECT_EQ(answers[0], answers[1]);
}

// The cases cover kinds without and with leverages, a fixed bandwidth, and a bandwidth chosen from
// the data with prewhitening.
INSTANTIATE_TEST_SUITE_P(Kinds, ExtensionThreads,
                         ::testing::Values(ThreadCase{"HC1", 1, 0, 0, 0}, ThreadCase{"HC4", 4, 0, 0, 0},
                                           ThreadCase{"HAC_Bartlett_b6", 5, 1, 6, 0},
                                           ThreadCase{"HAC_QS_Andrews91_prewhitened", 5, 4, -1, 1}),
                         [](const auto& case_info) { return case_info.param.name; });

}  // namespace

// Score rows read through the request's row reader, a block at a time,
// give the covariance of the same rows held in one array to the last bit,
// for every kind, kernel, bandwidth choice, lag sum and thread count; the
// reader is asked for each pass's rows front to back (the total delivered
// stays a few passes over the rows), and a reader that fails makes the
// request fail instead of giving a covariance of zeros.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host/extensions/qzehccme/covariance_extension.h"
#include "host/extensions/qzehccme/robust_covariance.h"
#include "interface/covariance_request.h"
#include "tests/host_extensions/robust_covariance_checks.h"
#include "tests/host_extensions/robust_covariance_oracle.h"
#include "tests/support/test_host.h"

namespace {

using nuvhost::qzehccme::ComputeRobustCovariance;
using nuvhost::qzehccme::CovarianceKind;
using nuvhost::qzehccme::CovarianceStatus;
using nuvhost::qzehccme::LagSumMethod;
using nuvhost::qzehccme::RobustCovariance;
using nuvhost::qzehccme::RobustCovarianceInput;

// Serves rows of a held array through the reader protocol, counting what
// it delivers; fails from row `fail_at` on.
struct CountingReader {
  const std::vector<double>* rows = nullptr;
  int width = 0;
  std::int64_t delivered = 0;
  std::int64_t calls = 0;
  std::int64_t fail_at = -1;

  static std::int32_t Read(void* context, std::int64_t first, std::int32_t count, double* out) {
    auto& me = *static_cast<CountingReader*>(context);
    ++me.calls;
    if (me.fail_at >= 0 && first + count > me.fail_at) return 1;
    const std::size_t w = static_cast<std::size_t>(me.width);
    std::memcpy(out, me.rows->data() + static_cast<std::size_t>(first) * w,
                static_cast<std::size_t>(count) * w * sizeof(double));
    me.delivered += count;
    return 0;
  }
};

struct StreamCase {
  std::string name;
  CovarianceKind kind;
  int kernel;
  double bandwidth;
  bool prewhitening;
  LagSumMethod method;
  bool drop_column;  // column 2 out of the fit
  bool restricted;   // b1 = b2
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

constexpr int kRows = 100000;  // about three chunks of the passes
constexpr int kRegressors = 3;
constexpr int kWidth = kRegressors + 1;

std::vector<double> ScoreRows() {
  const covariance_oracle::Simulated data = covariance_oracle::SimulateRegression(kRows, 0.6, 17);
  std::vector<double> rows;
  rows.reserve(static_cast<std::size_t>(kRows) * kWidth);
  for (int i = 0; i < kRows; ++i)
    rows.insert(rows.end(), {1.0, data.x(i, 1), data.x(i, 2), data.y[static_cast<std::size_t>(i)] - 1.0});
  return rows;
}

std::vector<double> Values(const RobustCovariance& r) {
  return {r.covariance.values().begin(), r.covariance.values().end()};
}

class StreamedScoreRows : public ::testing::TestWithParam<StreamCase> {
 protected:
  RobustCovarianceInput InputOf(const std::vector<double>& rows, int threads) const {
    const StreamCase& c = GetParam();
    RobustCovarianceInput input = covariance_checks::InputFor(rows, kRows, kRegressors, c.kind);
    input.hac.kernel = c.kernel;
    input.hac.bandwidth = c.bandwidth;
    input.hac.prewhitening = c.prewhitening;
    input.hac.method = c.method;
    if (c.drop_column) input.in_fit[2] = 0;
    if (c.restricted) {
      input.restriction_rows = restriction_;
      input.restriction_count = 1;
      input.restriction_stride = kRegressors;
    }
    input.threads.threads = threads;
    return input;
  }
  std::vector<double> restriction_{0.0, 1.0, -1.0};
};

TEST_P(StreamedScoreRows, GiveTheBitsOfHeldRowsReadingEachPassFrontToBack) {
  const std::vector<double> rows = ScoreRows();
  const RobustCovariance held = ComputeRobustCovariance(InputOf(rows, 1));
  ASSERT_EQ(held.status, CovarianceStatus::kOk);
  ASSERT_GT(held.covariance(1, 1), 0.0);
  for (const int threads : {1, 6}) {
    CountingReader reader{&rows, kWidth};
    RobustCovarianceInput input = InputOf(rows, threads);
    input.score_rows = {};
    input.read_score_rows = &CountingReader::Read;
    input.read_context = &reader;
    const RobustCovariance streamed = ComputeRobustCovariance(input);
    ASSERT_EQ(streamed.status, CovarianceStatus::kOk) << threads;
    EXPECT_EQ(Values(streamed), Values(held)) << threads << " threads";
    EXPECT_EQ(streamed.bandwidth, held.bandwidth);
    EXPECT_EQ(streamed.in_fit, held.in_fit);
    // X'X, the bandwidth's two passes, prewhitening's two, the lag sum:
    // never more than six passes over the rows, whatever the block sizes.
    EXPECT_GE(reader.delivered, std::int64_t{kRows});
    EXPECT_LE(reader.delivered, std::int64_t{6} * kRows) << reader.calls << " calls";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamedScoreRows,
                         ::testing::Values(StreamCase{"HC0", CovarianceKind::Hc0, 0, 0, false,
                                                      LagSumMethod::Automatic, false, false},
                                           StreamCase{"HC3_restricted", CovarianceKind::Hc3, 0, 0, false,
                                                      LagSumMethod::Automatic, false, true},
                                           StreamCase{"HC4_dropped_column", CovarianceKind::Hc4, 0, 0, false,
                                                      LagSumMethod::Automatic, true, false},
                                           StreamCase{"Bartlett_74_direct", CovarianceKind::Hac, 1, 74, false,
                                                      LagSumMethod::Direct, false, false},
                                           StreamCase{"Bartlett_74_fourier", CovarianceKind::Hac, 1, 74,
                                                      false, LagSumMethod::Fourier, false, false},
                                           StreamCase{"Bartlett_andrews91", CovarianceKind::Hac, 1, -1, false,
                                                      LagSumMethod::Automatic, false, false},
                                           StreamCase{"Parzen_neweywest94_dropped", CovarianceKind::Hac, 2,
                                                      -2, false, LagSumMethod::Automatic, true, false},
                                           StreamCase{"QS_andrews91_prewhitened", CovarianceKind::Hac, 4, -1,
                                                      true, LagSumMethod::Automatic, false, false},
                                           StreamCase{"Parzen_samplesize_prewhitened_direct",
                                                      CovarianceKind::Hac, 2, -3, true, LagSumMethod::Direct,
                                                      false, true}),
                         [](const auto& case_info) { return case_info.param.name; });

TEST(StreamedScoreRowsRequest, AReaderThatFailsRefusesTheRequestAndLeavesTheResultZero) {
  testing_support::TestHost host;
  const std::vector<double> rows = ScoreRows();
  CountingReader reader{&rows, kWidth};
  reader.fail_at = kRows / 2;
  nuv::CovarianceRequestRecord request;
  std::memset(&request, 0, sizeof request);
  std::vector<double> result(static_cast<std::size_t>(kRegressors * (kRegressors + 1) / 2), 0.0);
  request.read_score_rows = &CountingReader::Read;
  request.read_context = &reader;
  request.result = result.data();
  request.row_count = request.row_count_192 = kRows;
  request.parameter_count = kRegressors;
  request.row_width = request.row_width_212 = kWidth;
  request.covariance_kind = nuv::kCovarianceKindHac;
  request.hac_kernel = nuv::kHacKernelBartlett;
  request.bandwidth = 10;
  request.has_intercept = 1;
  EXPECT_NE(nuvhost::qzehccme::ComputeRequest(request), 0);
  EXPECT_EQ(result, std::vector<double>(result.size(), 0.0));
  // The same request with every row readable is served.
  reader.fail_at = -1;
  EXPECT_EQ(nuvhost::qzehccme::ComputeRequest(request), 0);
  EXPECT_GT(result[2], 0.0);
}

}  // namespace

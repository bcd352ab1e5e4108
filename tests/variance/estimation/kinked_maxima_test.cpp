// An EGARCH(1,1) fit on 500 rows (tests/procedure/data/egarch_engine_crawl_500.csv)
// whose maximum the default engine approaches without meeting its gradient
// test: it crawls to the iteration limit it chose itself, ending at log L
// -417.031409, while the module's own optimiser, run from the same start,
// converges at -417.031423, 3.4e-8 of log L below. The two ends are the same
// maximum to the accuracy of the convergence tests, so the fit is reported
// converged, with the own optimiser's estimates and a note that gives both
// values; it was reported as stopped at MAXITER, with a warning that the
// covariance is not taken at a maximum.
//
// Data: r = 0.1 + 0.5 x + sqrt(h) z, log h_t = -0.1 + 0.15 (|z_(t-1)| -
// sqrt(2/pi)) - 0.08 z_(t-1) + 0.9 log h_(t-1), x and z standard normal: the
// 17th of 400 such series of 500 rows drawn in turn from Python's
// random.Random(7) (x after z in each row), printed to 6 significant digits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/no_better_point_nearby.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/garch_oracle.h"

namespace engine_crawl_same_maximum_test {
namespace {

namespace oracle = kestrel::garch_oracle;

constexpr int kSameMaximumNote = 8191;
// The accuracy to which the note calls two ends the same maximum.
constexpr double kSameMaximumGap = 1e-6;

oracle::Data ReadData(const std::filesystem::path& file) {
  oracle::Data data;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // x,r
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    double x = 0, r = 0;
    char comma = 0;
    fields >> x >> comma >> r;
    data.x.push_back({1.0, x});
    data.y.push_back(r);
    data.z.emplace_back();
  }
  return data;
}

// Parameters in the procedure's order: Intercept, x, EARCH0, EARCH1,
// EGARCH1, THETA; the pre-sample variance is the least-squares fit's mean
// squared error.
oracle::Model EgarchAt(const std::vector<double>& p, double s0) {
  oracle::Model m = oracle::OneLagOfEach(oracle::Kind::kEgarch, {p[0], p[1]}, p[2], p[3], p[4], s0);
  m.theta = p[5];
  return m;
}

class EngineCrawlSameMaximum : public testing_support::ProgramTest {
 protected:
  EngineCrawlSameMaximum() : ProgramTest("engine_crawl_same_maximum") {
    std::filesystem::copy_file(source_, directory_ / "crawl.csv");
  }

  const nuvhost::StepRecord& Fit(const std::string& proc_options) {
    return Run("proc kestrel data=crawl" + proc_options +
               ";\n model r = x / garch=(q=1,p=1,type=egarch);\nrun;\n");
  }

  const std::filesystem::path source_ = std::filesystem::path(KESTREL_SOURCE_DIR) /
                                        "tests/procedure/data/egarch_engine_crawl_500.csv";
};

TEST_F(EngineCrawlSameMaximum, IsReportedConvergedWithTheOwnOptimisersEnd) {
  const nuvhost::StepRecord& step = Fit("");
  const std::string log = Log(step);
  EXPECT_EQ(step.completion, 0) << log;
  const nuvhost::OutputItem* status = FinalItem(step, "ConvergenceStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->rows[0][Column(*status, "Status")].integer, 0) << log;
  for (const auto& entry : step.log) EXPECT_NE(entry.level, nuvhost::LogLevel::Warning) << entry.text;

  const auto note = std::find_if(step.log.begin(), step.log.end(), [](const nuvhost::LogEntry& e) {
    return e.group == 328 && e.number == kSameMaximumNote;
  });
  ASSERT_NE(note, step.log.end()) << log;
  // "... stopped without converging at a log-likelihood of A; ... converged
  // at B, the same maximum ...": the engine's point a little higher.
  double engine_end = 0, own_end = 0;
  ASSERT_EQ(std::sscanf(note->text.c_str(),
                        "The optimization engine stopped without converging at a log-likelihood of %lf; "
                        "the procedure's own optimizer (as with OPTIMIZER=NLP), run from the same start, "
                        "converged at %lf,",
                        &engine_end, &own_end),
            2)
      << note->text;
  EXPECT_GE(engine_end, own_end);
  EXPECT_LE(engine_end - own_end, kSameMaximumGap * std::fabs(own_end));

  // The estimates shown are a maximum of the likelihood written from its
  // definition, to the accuracy the note claims, and their log L is the
  // one printed.
  const std::vector<double> theta = FinalEstimates(step);
  ASSERT_EQ(theta.size(), 6u);
  const oracle::Data data = ReadData(source_);
  const double s0 = oracle::FitLine(data).mse;
  const auto log_likelihood = [&](const std::vector<double>& p, bool& feasible) {
    const oracle::Answer a = oracle::Evaluate(EgarchAt(p, s0), data);
    feasible = a.ok && std::isfinite(a.ll);
    return a.ll;
  };
  bool feasible = false;
  const double best = log_likelihood(theta, feasible);
  ASSERT_TRUE(feasible);
  EXPECT_NEAR(best, LogLikelihood(step), 1e-8 * std::fabs(best));
  EXPECT_NEAR(best, own_end, 1e-6);  // the note's value, printed to 6 decimals
  // No point nearby is higher by more than the gap (the helper's margin is
  // 1e-9 of its scale).
  testing_support::ExpectNoBetterPointNearby(log_likelihood, theta, best,
                                             kSameMaximumGap / 1e-9 * std::fabs(best), 20261217);
}

// The own optimiser alone converges at the same point: the default path
// shows that run's end.
TEST_F(EngineCrawlSameMaximum, ShowsWhatTheOwnOptimiserReaches) {
  const std::vector<double> shown = FinalEstimates(Fit(""));
  const std::vector<double> own = FinalEstimates(Fit(" optimizer=nlp"));
  ASSERT_EQ(shown.size(), 6u);
  ASSERT_EQ(own.size(), shown.size());
  for (std::size_t k = 0; k < own.size(); ++k)
    EXPECT_NEAR(shown[k], own[k], 1e-6 * std::max(1.0, std::fabs(own[k])));
}

}  // namespace
}  // namespace engine_crawl_same_maximum_test

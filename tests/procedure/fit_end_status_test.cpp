// How a fit's end decides the step's completion code and the exit status of
// nuv, for every model and both optimisation paths (the host's engine by
// default, the module's own optimiser with OPTIMIZER=NLP). One rule:
//   - converged, estimates and covariance computed: completion 0, exit 0;
//   - estimates kept but short of a clean end (an iteration limit reached,
//     convergence questionable, the covariance not computed): completion
//     4, exit 1;
//   - no estimates (the model could not be estimated): completion 1012,
//     exit 2.
// Each case runs the real build/nuv on a small program and reads the exit
// status and the "ended with completion code" line of its log.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/nuv_process.h"

namespace {

namespace fs = std::filesystem;

// A simulated AR(1)-GARCH(1,1) series with 1500 rows (t, y, x).
fs::path SimulatedArGarchFile() {
  return fs::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/sim_argarch_n1500.csv";
}

std::vector<std::string> FileLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The header and rows first .. first + count - 1 (1-based) of a CSV file.
void WriteCsvRows(const fs::path& from, const fs::path& to, std::size_t first, std::size_t count) {
  const std::vector<std::string> lines = FileLines(from);
  ASSERT_GE(lines.size(), first + count);
  std::ofstream out(to);
  out << lines[0] << '\n';
  for (std::size_t i = first; i < first + count; ++i) out << lines[i] << '\n';
}

struct NuvRun {
  int exit_status = -1;
  int completion = -1;  // of the last step; -1 when the log has no end line
  std::string log;
};

class FitEndStatus : public ::testing::Test {
 protected:
  FitEndStatus() : directory_(fs::temp_directory_path() / ("nuv_fit_end_" + std::to_string(::getpid()))) {
    fs::create_directories(directory_);
    fs::copy_file(SimulatedArGarchFile(), directory_ / "sim.csv", fs::copy_options::overwrite_existing);
    // Rows 1-60, 83-142 and 91-150 of the series: short series for the
    // limits, for the engine's questionable end of a GARCH(2,2) model that
    // the own optimiser cannot better either (83-142), and for one that
    // stays questionable on the engine (91-150). (Rows 481-540 once served
    // for the second: the engine's questionable end there, log L -76.494,
    // lies below the converged -75.678 that a start from the GARCH(1,1)
    // point now reaches, as the likelihood of
    // tests/variance/garch_fit_cases.h confirms at both points. Rows 61-120
    // served after them, until the start off ARCH1's bound beside a small
    // GARCH1 took that window from the questionable -84.2475 to a maximum
    // at -83.920316 that the default path, the default path at
    // CONVERGE=1e-8 and the own optimiser at CONVERGE=1e-8 all reach.)
    WriteCsvRows(SimulatedArGarchFile(), directory_ / "head60.csv", 1, 60);
    WriteCsvRows(SimulatedArGarchFile(), directory_ / "rows083.csv", 83, 60);
    WriteCsvRows(SimulatedArGarchFile(), directory_ / "rows301.csv", 301, 60);
    WriteCsvRows(SimulatedArGarchFile(), directory_ / "rows091.csv", 91, 60);
    // Rows 744-803: an EGARCH(2,2) fit on the module's own optimiser stops
    // at MAXITER= where the difference Hessian of its covariance fails.
    WriteCsvRows(SimulatedArGarchFile(), directory_ / "slice744.csv", 744, 60);
    // Three rows: fewer than the parameters of a GARCH(1,1) model.
    std::ofstream(directory_ / "three.csv") << "y,x\n1,2\n2,1\n3,5\n";
  }
  ~FitEndStatus() override { fs::remove_all(directory_); }

  NuvRun RunNuv(const std::string& program) const {
    const testing_support::NuvProcessRun process = testing_support::RunNuvProcess(directory_, program);
    NuvRun run;
    run.exit_status = process.exit_status;
    run.log = process.log;
    static const std::regex end_line(R"(ended with completion code (\d+)\.)");
    for (std::sregex_iterator it(run.log.begin(), run.log.end(), end_line), end; it != end; ++it)
      run.completion = std::stoi((*it)[1].str());
    return run;
  }

  fs::path directory_;
};

struct FitEndCase {
  const char* name;
  const char* program;
  int completion;
  int exit_status;
  const char* log_text;  // a text the log must hold, or empty
};

void PrintTo(const FitEndCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kQuestionable = "The convergence of the maximum-likelihood estimation is questionable.";
constexpr const char* kOwnOptimizerTookOver =
    "The optimization engine stopped short of a maximum of the likelihood; the estimates shown are those of "
    "the procedure's own optimizer";
constexpr const char* kArNotConverged = "did not converge within MAXITER= iterations";
constexpr const char* kCovarianceMissingText =
    "The covariance of the maximum-likelihood estimates could not be computed; their standard errors are "
    "missing.";
constexpr const char* kNotSupported = "the model with autoregressive or GARCH errors is not estimated";

const FitEndCase kCases[] = {
    {"GarchConvergedDefaultEngine", "proc kestrel data=sim; model y = x / garch=(q=1,p=1) dist=t; run;", 0, 0,
     ""},
    {"GarchConvergedOwnOptimizer",
     "proc kestrel data=sim optimizer=nlp; model y = x / garch=(q=1,p=1) dist=t; run;", 0, 0, ""},
    // The own optimiser's run ends questionable after 56 iterations, within
    // MAXITER=60 (at the default 50 it stops at the limit).
    {"GarchQuestionableOwnOptimizer",
     "proc kestrel data=head60 optimizer=nlp; model y = x / garch=(q=1,p=1,type=egarch) maxiter=60; run;", 4,
     1, kQuestionable},
    {"GarchQuestionableDefaultEngine", "proc kestrel data=rows091; model y = x / garch=(q=2,p=2); run;", 4, 1,
     kQuestionable},
    // The own optimiser, given the ARCH(infinity) weights only through
    // the likelihood's refusals, stops on a small change at -89.47; its run
    // with the weights enforced converges at the maximum, -87.90.
    {"GarchEngineStoppedShortOwnOptimizerConverged",
     "proc kestrel data=rows301; model y = x / garch=(q=2,p=2); run;", 0, 0, kOwnOptimizerTookOver},
    // The engine stops short; the own optimiser's end, log L -81.281204
    // (GARCH1 = 1.41, GARCH2 = -0.50), is no maximum either: with
    // MAXITER=2000 the same model's start from its GARCH(1,1) point (log L
    // -81.540821) converges at -81.032193, 0.25 higher. The own optimiser
    // on its own (OPTIMIZER=NLP) ends questionable at the same -81.281204.
    {"GarchEngineStoppedShortOwnOptimizerStoppedShort",
     "proc kestrel data=rows083; model y = x / garch=(q=2,p=2); run;", 4, 1, kQuestionable},
    {"GarchIterationLimitDefaultEngine",
     "proc kestrel data=head60; model y = x / garch=(q=1,p=1) maxiter=2; run;", 4, 1, ""},
    {"GarchIterationLimitOwnOptimizer",
     "proc kestrel data=head60 optimizer=nlp; model y = x / garch=(q=1,p=1) maxiter=2; run;", 4, 1, ""},
    {"EgarchIterationLimitDefaultEngine",
     "proc kestrel data=head60; model y = x / garch=(q=1,p=1,type=egarch) maxiter=3; run;", 4, 1, ""},
    {"EgarchIterationLimitOwnOptimizer",
     "proc kestrel data=head60 optimizer=nlp; model y = x / garch=(q=1,p=1,type=egarch) maxiter=3; run;", 4,
     1, ""},
    // The estimates at the limit stand without standard errors (they once
    // were lost: completion 1012, "no final results"). The covariance fails
    // at iteration 888, with THETA near -3e5.
    {"EgarchIterationLimitCovarianceFailsOwnOptimizer",
     "proc kestrel data=slice744 optimizer=nlp; model y = / garch=(q=2,p=2,type=egarch) maxiter=888; run;", 4,
     1, kCovarianceMissingText},
    {"HeteroIterationLimitDefaultEngine", "proc kestrel data=head60; model y = x / maxiter=1; hetero x; run;",
     4, 1, ""},
    {"HeteroIterationLimitOwnOptimizer",
     "proc kestrel data=head60 optimizer=nlp; model y = x / maxiter=1; hetero x; run;", 4, 1, ""},
    {"ArMaximumLikelihoodIterationLimit",
     "proc kestrel data=head60; model y = x / nlag=2 method=ml maxiter=1; run;", 4, 1, kArNotConverged},
    {"ArUnconditionalLeastSquaresIterationLimit",
     "proc kestrel data=head60; model y = x / nlag=2 method=uls maxiter=1; run;", 4, 1, kArNotConverged},
    {"MerlinArMaximumLikelihoodIterationLimit",
     "proc merlin data=head60; model y = x / nlag=2 method=ml maxiter=1; run;", 4, 1, kArNotConverged},
    // Three rows cannot support a GARCH(1,1) model with a regressor: it is
    // refused before any likelihood pass.
    {"GarchTooFewRowsDefaultEngine", "proc kestrel data=three; model y = x / garch=(q=1,p=1); run;", 112, 2,
     kNotSupported},
    {"GarchTooFewRowsOwnOptimizer",
     "proc kestrel data=three optimizer=nlp; model y = x / garch=(q=1,p=1); run;", 112, 2, kNotSupported},
};

class FitEndStatusCases : public FitEndStatus, public ::testing::WithParamInterface<FitEndCase> {};

TEST_P(FitEndStatusCases, CompletionCodeAndExitStatusFollowHowTheFitEnded) {
  const FitEndCase& c = GetParam();
  const NuvRun run = RunNuv(c.program);
  EXPECT_EQ(run.completion, c.completion) << run.log;
  EXPECT_EQ(run.exit_status, c.exit_status) << run.log;
  if (*c.log_text != '\0') {
    EXPECT_NE(run.log.find(c.log_text), std::string::npos) << run.log;
  }
}

INSTANTIATE_TEST_SUITE_P(Fits, FitEndStatusCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FitEndCase>& param) { return param.param.name; });

// A run of the own optimiser ends at its MAXITER=, whatever its stops:
// the iteration history's last iteration is the limit, and the status says
// so. Each of these ran past it while the optimiser declined the GCONV
// stops the monitor granted (which skipped the limit): to 56 iterations at
// the default 50, to 888 at MAXITER=29, to 88 at the default 50, reporting
// questionable ends or the limit.
struct IterationLimitCase {
  const char* name;
  const char* program;
  int limit;
};

void PrintTo(const IterationLimitCase& c, std::ostream* out) { *out << c.name; }

const IterationLimitCase kLimitCases[] = {
    {"EgarchDefaultLimit",
     "proc kestrel data=head60 optimizer=nlp; model y = x / garch=(q=1,p=1,type=egarch) itprint; run;", 50},
    {"EgarchTwoTwoMaxiter29",
     "proc kestrel data=slice744 optimizer=nlp; model y = / garch=(q=2,p=2,type=egarch) maxiter=29 itprint; "
     "run;",
     29},
    {"PgarchDefaultLimit",
     "proc kestrel data=vanishing optimizer=nlp; model r = x / garch=(q=1,p=1,type=pgarch) itprint; run;",
     50},
};

class OwnOptimizerIterationLimit : public FitEndStatus,
                                   public ::testing::WithParamInterface<IterationLimitCase> {};

TEST_P(OwnOptimizerIterationLimit, HistoryEndsAtTheLimit) {
  const IterationLimitCase& c = GetParam();
  fs::copy_file(fs::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/pgarch_vanishing_power.csv",
                directory_ / "vanishing.csv", fs::copy_options::overwrite_existing);
  const testing_support::NuvProcessRun run = testing_support::RunNuvProcess(directory_, c.program);
  // The rows of the iteration history: the iteration, then the objective.
  static const std::regex history_row(R"(\n +(\d+) +-?\d+\.\d+ )");
  int last = -1;
  for (std::sregex_iterator it(run.listing.begin(), run.listing.end(), history_row), end; it != end; ++it)
    last = std::max(last, std::stoi((*it)[1].str()));
  EXPECT_EQ(last, c.limit) << run.listing;
  const std::string reached = "The iteration limit MAXITER=" + std::to_string(c.limit) + " was reached";
  EXPECT_NE(run.listing.find(reached), std::string::npos) << run.listing;
}

INSTANTIATE_TEST_SUITE_P(Fits, OwnOptimizerIterationLimit, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<IterationLimitCase>& param) {
                           return param.param.name;
                         });

}  // namespace

// The own optimiser (OPTIMIZER=NLP) on a flat QGARCH likelihood: the GARCH
// example data (examples/data/garch.csv, 600 rows) with one AR lag. A
// QGARCH(3,1) model contains the QGARCH(2,1) model (its third ARCH term
// 0, a feasible point), so its maximum is at least that model's. The
// QGARCH(3,1) run used to come to rest near a saddle point of log L,
// -787.80, and report convergence there, more than 3 below the QGARCH(2,1)
// fit's -784.48; the likelihood rises by about 4 along a direction of
// negative curvature of the Hessian there. Both fits run at the default
// CONVERGE=1e-3, whose relative gradient test lets a stop fall short of a
// maximum by about 1e-3 |log L| / 2: the nested fit may be lower by up to
// 1e-3 |log L|, never more.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/nuv_process.h"

namespace {

namespace fs = std::filesystem;

constexpr double kDefaultConverge = 1e-3;

std::vector<double> LogLikelihoods(const std::string& listing) {
  const std::regex value(R"(Log Likelihood\s+(-?[0-9.]+))");
  std::vector<double> out;
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), value); it != std::sregex_iterator();
       ++it)
    out.push_back(std::stod((*it)[1].str()));
  return out;
}

TEST(QgarchNestedMaximum, MoreArchLagsEndNoLowerThanFewer) {
  const fs::path work = fs::temp_directory_path() / ("nuv_qgarch_nested_" + std::to_string(::getpid()));
  fs::create_directories(work);
  fs::copy_file(fs::path(KESTREL_SOURCE_DIR) / "examples/data/garch.csv", work / "garch.csv",
                fs::copy_options::overwrite_existing);
  const testing_support::NuvProcessRun run = testing_support::RunNuvProcess(
      work,
      "proc kestrel data=garch optimizer=nlp;\n"
      "  model r = x / garch=(q=2,p=1,type=qgarch) nlag=1;\n"
      "  model r = x / garch=(q=3,p=1,type=qgarch) nlag=1;\n"
      "run;");
  fs::remove_all(work);
  const std::vector<double> ll = LogLikelihoods(run.listing);
  ASSERT_EQ(ll.size(), 2u) << run.log;
  const double fewer = ll[0];
  const double more = ll[1];
  EXPECT_GE(more, fewer - kDefaultConverge * std::fabs(fewer))
      << "QGARCH(3,1) log L " << more << " below the nested QGARCH(2,1) fit's " << fewer;
}

}  // namespace

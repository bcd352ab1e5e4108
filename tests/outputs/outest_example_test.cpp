// examples/outest.nuv end to end: the program runs on a copy of the
// example data, and the OUTEST data set it writes holds one PARM row and
// one COV row per parameter for each model, the least-squares model's
// estimates and covariance equal to a LAPACK fit of the same data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/csv_rows.h"
#include "tests/support/test_host.h"

namespace {

using Row = testing_support::CsvRow;

std::vector<Row> ReadCsv(const std::filesystem::path& path) {
  return testing_support::ReadCsvRows(testing_support::ReadLines(path));
}

TEST(OutestExample, WritesEstimateAndCovarianceRowsOfBothModels) {
  const std::filesystem::path source = std::filesystem::path(KESTREL_SOURCE_DIR) / "examples";
  const std::filesystem::path work = std::filesystem::temp_directory_path() /
                                     ("nuv_outest_example_" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  std::filesystem::copy_file(source / "data" / "quickstart.csv", work / "quickstart.csv",
                             std::filesystem::copy_options::overwrite_existing);
  {
    testing_support::TestHost host;
    host.session.SetLibrary("WORK", work.string());
    host.session.SetLibrary("OUT", work.string());  // where the example writes its estimates
    std::ifstream file(source / "outest.nuv");
    const std::string program((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(program.empty());
    nuvhost::RunProgram(*host.host, host.session, nuvhost::ReadProgram(program));
    ASSERT_FALSE(host.session.steps().empty());
    EXPECT_EQ(host.session.steps().back()->completion, 0);
  }
  const std::vector<Row> rows = ReadCsv(work / "est.csv");
  const std::vector<Row> data = ReadCsv(work / "quickstart.csv");
  std::filesystem::remove_all(work);

  // ML model: PARM, then Intercept, x1, x2, _A_1, _A_2; least squares:
  // PARM, then Intercept, x1, x2.
  const std::vector<std::string> names{"",     "Intercept", "x1",        "x2", "_A_1",
                                       "_A_2", "",          "Intercept", "x1", "x2"};
  ASSERT_EQ(rows.size(), names.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k].at("_TYPE_"), names[k].empty() ? "PARM" : "COV") << k;
    EXPECT_EQ(rows[k].at("_NAME_"), names[k]) << k;
    EXPECT_EQ(rows[k].at("_METHOD_"), k < 6 ? "ML" : "YW") << k;
  }
  EXPECT_NE(rows[0].at("_A_1"), ".");
  EXPECT_EQ(rows[6].at("_A_1"), ".");

  estimation_test::Design d;
  d.columns = 3;
  for (const Row& r : data) {
    d.x.insert(d.x.end(), {1.0, std::stod(r.at("x1")), std::stod(r.at("x2"))});
    d.y.push_back(std::stod(r.at("y")));
    ++d.rows;
  }
  const auto oracle = estimation_test::SolveLeastSquares(d);
  const std::vector<std::string> columns{"Intercept", "x1", "x2"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(std::stod(rows[6].at(columns[i])), oracle.b[i], 1e-9 * std::max(1.0, std::fabs(oracle.b[i])));
    for (std::size_t j = 0; j < 3; ++j) {
      const double expected = oracle.mse * oracle.inverse[i * 3 + j];
      EXPECT_NEAR(std::stod(rows[7 + i].at(columns[j])), expected, 1e-9 * std::max(1e-6, std::fabs(expected)))
          << columns[i] << "," << columns[j];
    }
  }
}

}  // namespace

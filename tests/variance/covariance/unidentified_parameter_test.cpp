// An asymmetric ARCH term held at its bound 0 leaves its asymmetry
// parameter out of the likelihood: PGARCH and QGARCH(2,1) on the GARCH
// example data (examples/data/garch.csv, model r = x) end with the second
// ARCH coefficient at 0, where the second asymmetry parameter moves
// nothing. Its standard error was the rounding of the generalized inverse
// (1.4e-13, t value 1e12); it is shown as a collinear column is: no degree
// of freedom and no standard error, while the coefficient at its bound
// keeps DF 1 and standard error 0.
//
// From the default start PGARCH(2,1) now goes on from that end to the
// higher maximum with PARCHA2 in use (the grid over a further lag held at
// 0, lag_spread_grid.h), and so does QGARCH(2,1) on the own optimiser (the
// grid moves QARCHB2 off 0 as well); their cases start from INITIAL= at the
// default start values (the least-squares coefficients, the MSE, 1e-6 for
// every lag coefficient and PGARCH's LAMBDA 1), after which no second
// start is made, and end where the fixture needs.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/support/program_fixture.h"

namespace kestrel {
namespace {

struct UnidentifiedCase {
  const char* name;
  const char* type;
  const char* proc_options;
  const char* prefix;  // of the ARCH parameter names
  const char* model_options = "";
};

void PrintTo(const UnidentifiedCase& c, std::ostream* os) { *os << c.name; }

class UnidentifiedAsymmetry : public testing_support::ProgramTest,
                              public ::testing::WithParamInterface<UnidentifiedCase> {
 protected:
  UnidentifiedAsymmetry() : ProgramTest("unidentified_asymmetry") {
    std::filesystem::copy_file(std::filesystem::path(KESTREL_SOURCE_DIR) / "examples/data/garch.csv",
                               directory_ / "garch.csv");
  }
  // The last ParameterEstimates table (the likelihood fit's).
  static const nuvhost::OutputItem* LastEstimates(const nuvhost::StepRecord& step) {
    const nuvhost::OutputItem* table = nullptr;
    for (const nuvhost::OutputItem* item : Named(step, "ParameterEstimates")) table = item;
    return table;
  }
};

double NumberOf(const nuvhost::OutputCell& cell) {
  return cell.kind == nuvhost::CellKind::Integer ? static_cast<double>(cell.integer) : cell.number;
}

TEST_P(UnidentifiedAsymmetry, HasNoDegreeOfFreedomAndNoStandardError) {
  const UnidentifiedCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=garch ") + c.proc_options +
                                        ";\n model r = x / garch=(q=2,p=1,type=" + c.type + ")" +
                                        c.model_options + ";\nrun;\n");
  std::string log;
  for (const auto& entry : step.log) log += entry.text + "\n";
  ASSERT_EQ(step.completion, 0) << log;
  const nuvhost::OutputItem* table = LastEstimates(step);
  ASSERT_NE(table, nullptr);
  const std::string prefix = c.prefix;
  const std::vector<nuvhost::OutputCell>* held = nullptr;
  const std::vector<nuvhost::OutputCell>* unidentified = nullptr;
  int free_rows = 0;
  for (const auto& row : table->rows) {
    const std::string& name = row[Column(*table, "Variable")].text;
    if (name == prefix + "A2") {
      held = &row;
    } else if (name == prefix + "B2") {
      unidentified = &row;
    } else {
      ++free_rows;
      // Every other parameter keeps its degree of freedom and a standard
      // error of its own.
      EXPECT_EQ(NumberOf(row[Column(*table, "DF")]), 1.0) << name;
      EXPECT_EQ(row[Column(*table, "StdErr")].kind, nuvhost::CellKind::Number) << name;
    }
  }
  ASSERT_NE(held, nullptr);
  ASSERT_NE(unidentified, nullptr);
  EXPECT_GT(free_rows, 4);
  // The fixture: the second ARCH coefficient ends at its bound.
  ASSERT_EQ((*held)[Column(*table, "Estimate")].number, 0.0) << log;
  EXPECT_EQ(NumberOf((*held)[Column(*table, "DF")]), 1.0);
  EXPECT_EQ((*held)[Column(*table, "StdErr")].number, 0.0);
  EXPECT_EQ(NumberOf((*unidentified)[Column(*table, "DF")]), 0.0);
  EXPECT_NE((*unidentified)[Column(*table, "StdErr")].kind, nuvhost::CellKind::Number);
}

constexpr const char* kPgarchDefaultStart =
    " initial=(0.0422588 0.3612787 0.86667737 1e-6 1e-6 1e-6 1e-6 1e-6 1)";

constexpr const char* kQgarchDefaultStart =
    " initial=(0.0422588 0.3612787 0.86667737 1e-6 1e-6 1e-6 1e-6 1e-6)";

const UnidentifiedCase kCases[] = {
    {"PgarchDefaultEngine", "pgarch", "", "PARCH", kPgarchDefaultStart},
    {"PgarchOwnOptimiser", "pgarch", "optimizer=nlp", "PARCH", kPgarchDefaultStart},
    {"QgarchOwnOptimiser", "qgarch", "optimizer=nlp", "QARCH", kQgarchDefaultStart},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnidentifiedAsymmetry, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UnidentifiedCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
}  // namespace kestrel

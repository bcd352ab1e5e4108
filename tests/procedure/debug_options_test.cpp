// What the debugging options print, on whole runs of the real build/nuv:
// DEBUG_CONSTRAINTS$ writes the own optimiser's SQP trace to the log (its
// vectors laid out by the matrix printer) and leaves the listing as it is,
// or says in one note per step why no trace was written; DEBUG$ lists the
// cross products the least-squares sweep inverts, labelled, and changes no
// estimate.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/nuv_process.h"

namespace {

namespace fs = std::filesystem;

using NuvRun = testing_support::NuvProcessRun;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::size_t Count(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
    ++count;
  return count;
}

class DebugOptions : public ::testing::Test {
 protected:
  DebugOptions()
      : directory_(fs::temp_directory_path() / ("nuv_debug_options_" + std::to_string(::getpid()))) {
    fs::create_directories(directory_);
    const fs::path data = fs::path(KESTREL_SOURCE_DIR) / "examples/data";
    for (const char* name : {"garch.csv", "quickstart.csv"})
      fs::copy_file(data / name, directory_ / name, fs::copy_options::overwrite_existing);
  }
  ~DebugOptions() override { fs::remove_all(directory_); }

  NuvRun RunNuv(const std::string& program) const {
    return testing_support::RunNuvProcess(directory_, program);
  }

  fs::path directory_;
};

constexpr const char* kNoTraceNote = "DEBUG_CONSTRAINTS$ wrote no constraint trace";

TEST_F(DebugOptions, ConstraintTraceOfTheSqpTechniqueGoesToTheLogAndLeavesTheListingAlone) {
  // GARCH(3,1) on the own optimiser: the ARCH weights are held by two
  // nonlinear constraints, so the SQP technique runs.
  const std::string model = "model r = x / garch=(q=3,p=1); run;";
  const NuvRun traced = RunNuv("proc kestrel data=garch optimizer=nlp debug_constraints$; " + model);
  const NuvRun plain = RunNuv("proc kestrel data=garch optimizer=nlp; " + model);
  ASSERT_EQ(traced.exit_status, 0) << traced.log;
  EXPECT_EQ(traced.listing, plain.listing);
  EXPECT_EQ(Count(plain.log, "VMCWD"), 0u);
  EXPECT_EQ(Count(traced.log, " VMCWD Return Code: "), 1u);
  EXPECT_EQ(Count(traced.log, kNoTraceNote), 0u);
  EXPECT_GE(Count(traced.log, " The current values of f, x, and c are as follows:"), 1u);

  // Every X row holds the 7 parameters (intercept, x, ARCH0..3, GARCH1)
  // and every C row the 2 constraints, each a log line of its own under
  // its title. The printer lays a row of k values out in a line of 132 in
  // cells of 12 columns and a gap of 2, with the spare columns shared out
  // at most 4 a cell: for 7 values and for 2 every cell is 18 columns wide,
  // so the k-th value ends at column 18 k.
  const std::vector<std::string> lines = Lines(traced.log);
  int x_rows = 0, c_rows = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const bool x_row = lines[i] == "NOTE: X";
    if (!x_row && lines[i] != "NOTE: C") continue;
    const std::string row = lines[i + 1].substr(std::string("NOTE: ").size());
    const std::vector<std::string> values = Words(row);
    ASSERT_EQ(values.size(), x_row ? 7u : 2u) << row;
    std::size_t from = 0;
    for (std::size_t k = 0; k < values.size(); ++k) {
      const std::size_t at = row.find(values[k], from);
      EXPECT_EQ(at + values[k].size(), 18 * (k + 1)) << row;
      EXPECT_NO_THROW(static_cast<void>(std::stod(values[k]))) << values[k];
      from = at + values[k].size();
    }
    (x_row ? x_rows : c_rows)++;
  }
  EXPECT_GE(x_rows, 2);
  EXPECT_EQ(x_rows, c_rows);
}

TEST_F(DebugOptions, WithoutAnSqpRunOneNotePerStepSaysWhyNoTraceWasWritten) {
  struct Case {
    const char* name;
    const char* step;
  };
  const Case cases[] = {
      // The default engine, and the own optimiser on a model without
      // nonlinear constraints (GARCH(1,1), ordinary least squares).
      {"DefaultEngine", "proc kestrel data=garch %s; model r = x / garch=(q=3,p=1); model r = x; run;"},
      {"OwnOptimiserWithoutNonlinearConstraints",
       "proc kestrel data=garch optimizer=nlp %s; model r = x / garch=(q=1,p=1); model r = x; run;"},
  };
  for (const Case& c : cases) {
    char with[200], without[200];
    std::snprintf(with, sizeof with, c.step, "debug_constraints$");
    std::snprintf(without, sizeof without, c.step, "");
    const NuvRun noted = RunNuv(std::string(with) + "\n" + with);  // two steps
    const NuvRun plain = RunNuv(std::string(without) + "\n" + without);
    EXPECT_EQ(noted.exit_status, 0) << c.name << noted.log;
    EXPECT_EQ(Count(noted.log, kNoTraceNote), 2u) << c.name << noted.log;
    EXPECT_EQ(Count(noted.log, "VMCWD"), 0u) << c.name;
    EXPECT_EQ(noted.listing, plain.listing) << c.name;
  }
}

// The quickstart data's cross products [1 x1 x2 y]' [1 x1 x2 y].
std::array<std::array<double, 4>, 4> QuickstartCrossProducts(const fs::path& file) {
  std::array<std::array<double, 4>, 4> xpx{};
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // t,x1,x2,y,x,z
  while (std::getline(in, line)) {
    std::array<double, 6> field{};
    std::istringstream row(line);
    for (double& v : field) {
      std::string cell;
      std::getline(row, cell, ',');
      v = std::stod(cell);
    }
    const std::array<double, 4> z = {1.0, field[1], field[2], field[3]};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) xpx[i][j] += z[i] * z[j];
  }
  return xpx;
}

TEST_F(DebugOptions, DebugListsTheCrossProductsTheSweepInvertsAndChangesNoEstimate) {
  const auto xpx = QuickstartCrossProducts(directory_ / "quickstart.csv");
  for (const bool noint : {false, true}) {
    const std::string model = std::string("model y = x1 x2") + (noint ? " / noint" : "") + "; run;";
    const NuvRun listed = RunNuv("proc kestrel data=quickstart debug$; " + model);
    const NuvRun plain = RunNuv("proc kestrel data=quickstart; " + model);
    ASSERT_EQ(listed.exit_status, 0) << listed.log;
    const std::vector<std::string> lines = Lines(listed.listing);
    std::size_t title = 0;
    while (title < lines.size() && lines[title].rfind("Cross Products", 0) != 0) ++title;
    ASSERT_LT(title + 7, lines.size()) << listed.listing;
    EXPECT_EQ(Words(lines[title + 2]), (std::vector<std::string>{"I", "Intercept", "x1", "x2", "y"}));
    const char* labels[] = {"Intercept", "x1", "x2", "y"};
    for (int i = 0; i < 4; ++i) {
      const std::vector<std::string> words = Words(lines[title + 4 + i]);
      ASSERT_EQ(words.size(), 5u) << lines[title + 4 + i];
      EXPECT_EQ(words[0], labels[i]);
      for (int j = 0; j < 4; ++j) {
        // NOINT keeps the intercept out of the sweep by a zero diagonal.
        const double expected = noint && i == 0 && j == 0 ? 0.0 : xpx[i][j];
        const std::string& shown = words[j + 1];
        const std::size_t point = shown.find('.');
        const double half_unit = 0.5 * std::pow(10.0, -static_cast<int>(shown.size() - point - 1));
        EXPECT_NEAR(std::stod(shown), expected, half_unit * (1 + 1e-9) + 1e-12 * std::fabs(expected))
            << labels[i] << " x " << labels[j];
      }
    }
    // Without the nine lines of the list the listing is the plain one.
    std::vector<std::string> rest = lines;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(title),
               rest.begin() + static_cast<std::ptrdiff_t>(title + 9));
    EXPECT_EQ(rest, Lines(plain.listing)) << listed.listing;
  }
}

}  // namespace

/*
 * Tests a supplied gradient against differences and finds parameters that do not seem to influence
 * the objective. PrintDerivativeTests evaluates objective and gradient at x; in full mode it then
 * moves one coordinate at a time, filling a test value per parameter and a packed lower triangle
 * of Hessian asymmetries, otherwise it tries random points when some component was negligible. The
 * caller's x is restored before tables are written from those results. A final evaluation at x
 * refreshes f and the gradient and shows whether the objective repeats its entry value.
 */
#include "optimizer/framework/gradient_agreement.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "kernels/uniform_random.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/context/table_cells.h"
#include "optimizer/context/table_output.h"
#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer {

namespace {

// Relative to the largest component: smaller gradient entries count as zero.
constexpr double kNegligible = machine::kUnitRoundoffDecimal;
constexpr double kTestReproducedTolerance = machine::kUnitRoundoffTimes1e4Decimal;
constexpr double kListCut = machine::kRootUnitRoundoffDecimal;
constexpr int kListLength = 10;
constexpr int kLabelMinimum = 6;
constexpr double kIntervalWidth = 0.25;
// Quarter-wide intervals are used while they number 6 to 50; outside that range the width is
// derived from the data.
constexpr int kFewestIntervals = 6;
constexpr int kMostIntervals = 50;
constexpr double kZeroBound = machine::kUnitRoundoffTimes1e2Decimal;
constexpr int kBarColumns = 31;
constexpr int kBarWidth = 3;
constexpr double kRandomOffset = 0.1;
constexpr double kRandomScale = 1.1;

// Gives 0 for an empty span, and NaN entries are passed over because their comparison is false.
double MaxAbs(std::span<const double> v) {
  double m = 0.0;
  for (const double value : v) m = std::max(m, std::fabs(value));
  return m;
}

// Counts components that are non-negligible against the largest one (one
// counter per component).
void CountNonNegligible(std::span<const double> g, std::vector<int>& counters) {
  KESTREL_ASSERT(counters.size() == g.size());
  const double largest = MaxAbs(g);
  for (std::size_t j = 0; j < g.size(); ++j) {
    // The strict comparison matters for an all-zero gradient, where 0 > 0 counts nothing.
    if (std::fabs(g[j]) > kNegligible * largest) ++counters[j];
  }
}

// Counts components that are non-negligible or changed against `base`.
void CountChanged(std::span<const double> g, std::span<const double> base, std::vector<int>& counters) {
  KESTREL_ASSERT(base.size() == g.size() && counters.size() == g.size());
  const double largest = MaxAbs(g);
  for (std::size_t j = 0; j < g.size(); ++j) {
    const double s = std::fabs(g[j]) + std::fabs(base[j]);
    // Magnitudes are compared, so a mere change of sign is not a change by this test. The DBL_MIN
    // guard keeps two zero values from being compared.
    const bool changed = s > DBL_MIN && std::fabs(std::fabs(g[j]) - std::fabs(base[j])) > kNegligible * s;
    if (std::fabs(g[j]) > kNegligible * largest || changed) ++counters[j];
  }
}

// The gradient is not requested when the objective fails.
bool EvaluateBoth(const EvaluationParts& run) {
  return EvaluateObjectiveSlot(run) && EvaluateGradientSlot(run);
}

// k is zero-based while generated names start at 1, so k = 2 without a name list gives X3.
std::string ParameterName(const TableOutputs& tables, int k) {
  if (!tables.parameterNames.empty() && tables.parameterNameLength != 0) {
    return std::string(tables.parameterNames[k].text,
                       static_cast<std::size_t>(tables.parameterNames[k].length));
  }
  return "X" + std::to_string(k + 1);
}

bool WriteGradTest(const ProblemShape& shape, const TableOutputs& tables, const std::vector<double>& tests) {
  OptimizerTableOutput& out = *tables.tableOutput;
  const int n = shape.paramCount;
  const TableHandle table = out.CreateTable("GradTest", messages::kGradTestLabel);
  if (!table) return false;
  std::int32_t number = 0;
  TextCell name;
  double test = 0.0;
  std::string padded;
  const bool named = tables.parameterNameLength != 0 && !tables.parameterNames.empty();
  // Columns are tied to the local variables; the loop below fills these before it emits a row, so
  // they must stay alive until the table is finished.
  bool ok = out.IntegerColumn(table, "Number", number, {NumberColumnWidth(n), 0, {}});
  if (ok && named) ok = out.TextColumn(table, "Variable", name, {0, tables.parameterNameLength, {}});
  if (!ok || !out.DoubleColumn(table, "Test", test) || !out.EndColumns(table)) return false;
  const OutputHandle handle = out.Bind(table, "GradTest");
  if (!handle) return false;
  for (int k = 0; k < n; ++k) {
    number = k + 1;
    if (named) {
      padded = ParameterName(tables, k);
      // Fits the name to the declared column width by padding with blanks.
      padded.resize(static_cast<std::size_t>(tables.parameterNameLength), ' ');
      name = Text(padded);
    }
    test = tests[static_cast<std::size_t>(k)];
    if (!out.Row(table)) return false;
  }
  return EndAndPublish(out, table, handle);
}

// The element at position i of the ascending order of v (a copy is sorted).
double OrderStatistic(std::vector<double> v, std::size_t i) {
  // Partial ordering is enough for one position; i must be below the size of v.
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i];
}

// min(median + MAD, the tenth largest) of the magnitudes.
double BlankingThreshold(std::span<const double> matrix, int n) {
  const int packed = static_cast<int>(matrix.size());
  std::vector<double> magnitudes(matrix.begin(), matrix.end());
  for (double& v : magnitudes) v = std::fabs(v);
  const auto i = static_cast<std::size_t>((packed - n) / 2);
  // In ascending order the tenth largest sits at packed - 10: for n = 20 there are 210 entries and
  // index 200 is used. For n = 4 that would be index 0, so i = 3 is taken instead.
  const auto a_index = static_cast<std::size_t>(std::max(packed - kListLength, static_cast<int>(i)));
  const double a = OrderStatistic(magnitudes, a_index);
  const double median = OrderStatistic(magnitudes, i);
  // Overwrites the magnitudes with deviations, so both order statistics above have to be taken
  // first.
  for (double& v : magnitudes) v = std::fabs(v - median);
  const double mad = OrderStatistic(magnitudes, i);
  return std::min(median + mad, a);
}

// Row and column are zero-based positions in the lower triangle.
struct ListedEntry {
  double value = 0.0;
  int row = 0;
  int column = 0;
};

// The largest asymmetries, largest first (ties keep packed order), cut
// before the first negligible one.
std::vector<ListedEntry> LargestAsymmetries(std::span<const double> matrix, int n) {
  const int packed = static_cast<int>(matrix.size());
  // At most half of the packed entries are listed: n = 4 has 10 entries and a limit of 5, while n
  // = 1 has a limit of 0 and gives an empty list.
  const auto limit = static_cast<std::size_t>(std::min(packed / 2, kListLength));
  std::vector<ListedEntry> list;
  int index = 0;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c <= r; ++c, ++index) {
      const ListedEntry e{matrix[index], r, c};
      if (limit == 0) continue;
      // Finds the first listed entry that is strictly smaller, so an equal one found later goes
      // behind it. The list briefly holds one entry too many before its last is dropped.
      auto at = std::find_if(list.begin(), list.end(),
                             [&](const ListedEntry& l) { return std::fabs(e.value) > std::fabs(l.value); });
      if (at != list.end()) {
        list.insert(at, e);
        if (list.size() > limit) list.pop_back();
      } else if (list.size() < limit) {
        list.push_back(e);
      }
    }
  }
  for (std::size_t k = 0; k < list.size(); ++k) {
    const double m = std::fabs(list[k].value);
    // Entries must pass an absolute cut and one relative to the largest. As the list is sorted,
    // everything after the first failure can go too; if the first entry fails, the list is empty
    // and no table is written.
    if (m <= kListCut || m < kListCut * std::fabs(list.front().value)) {
      list.resize(k);
      break;
    }
  }
  return list;
}

bool WriteLargestAsymmetries(const TableOutputs& tables, const std::vector<ListedEntry>& list) {
  int w = kLabelMinimum;
  for (const ListedEntry& e : list) {
    w = std::max<int>(w, static_cast<int>(ParameterName(tables, e.row).size()));
    w = std::max<int>(w, static_cast<int>(ParameterName(tables, e.column).size()));
  }
  // Labels are fixed-width records in one string: row name, comma, column name. With w = 6 a
  // record takes 13 characters, the comma is at offset 6 and the column name starts at offset 7.
  const auto width = static_cast<std::size_t>(2 * w + 1);
  std::string labels(list.size() * width, ' ');
  std::vector<double> values;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const std::string row = ParameterName(tables, list[k].row);
    const std::string column = ParameterName(tables, list[k].column);
    labels.replace(k * width, row.size(), row);
    labels[k * width + static_cast<std::size_t>(w)] = ',';
    labels.replace(k * width + static_cast<std::size_t>(w) + 1, column.size(), column);
    values.push_back(list[k].value);
  }
  MatrixTable matrix;
  matrix.name = "SymDifRO";
  matrix.title = MessageText::WithInteger(messages::kSymDifRoTitle, static_cast<std::int32_t>(list.size()));
  matrix.labelMessage = messages::kSymDifRoLabel;
  // The pointers are taken after the loop because a growing vector may move its data. Both values
  // and labels must outlive the Matrix call.
  matrix.data = values.data();
  matrix.rows = static_cast<std::int32_t>(list.size());
  matrix.columns = 1;
  matrix.rowLabels = labels.data();
  matrix.labelWidth = static_cast<std::int32_t>(width);
  return tables.tableOutput->Matrix(matrix);
}

// Works from the unblanked matrix for both the distribution and the list of largest entries;
// blanking applies to a copy that feeds the SymDif table.
void AnalyseSymmetry(const ProblemShape& shape, const TableOutputs& tables, DerivativeTestOutcome& outcome,
                     std::span<const double> matrix) {
  const int n = shape.paramCount;
  KESTREL_ASSERT(matrix.size() == PackedSize(n));
  OptimizerTableOutput& out = *tables.tableOutput;
  PrintAsymmetryDistribution(tables, matrix);
  const double t = BlankingThreshold(matrix, n);
  outcome.threshold = t;
  std::vector<double> blanked(matrix.begin(), matrix.end());
  for (double& v : blanked) {
    // Entries equal to the threshold stay visible, since just those strictly below it are set to
    // missing.
    if (std::fabs(v) < t) v = kMissing;
  }
  // A refused SymDif or note does not stop the analysis.
  out.VectorTable("SymDif", 0, n, blanked, ParameterNameRecords(tables, shape), messages::kSymDifTitle,
                  messages::kSymDifLabel);
  out.Note(MessageText::WithDouble(messages::kAsymmetryThresholdNote, t), 1);
  const std::vector<ListedEntry> list = LargestAsymmetries(matrix, n);
  if (!list.empty()) WriteLargestAsymmetries(tables, list);
}

}  // namespace

// Halves until adding to 1 has no effect. In IEEE double arithmetic that ends at 2^-53, so eps =
// 2^-52 and the step is the cube root of 6.7e-16, about 8.7e-6. The volatile variables force
// rounding to double, without which wider registers could prolong the loop.
double DerivativeTestStep() {
  volatile double half = 1.0;
  volatile double sum = 2.0;
  while (sum != 1.0) {
    half = half / 2.0;
    sum = 1.0 + half;
  }
  const double eps = 2.0 * half;
  return std::cbrt(3.0 * eps);
}

// Returns true when there is nothing to print as well as on success; false means that the output
// refused part of the table.
bool PrintAsymmetryDistribution(const TableOutputs& tables, std::span<const double> values) {
  const int count = static_cast<int>(values.size());
  if (tables.tableOutput == nullptr || count <= 0) return true;
  double c = DBL_MAX;
  double d = -DBL_MAX;
  for (int k = 0; k < count; ++k) {
    c = std::min(c, values[k]);
    d = std::max(d, values[k]);
  }
  // With both signs present the bounds are multiples of the width, which makes 0 a bound.
  // Otherwise the intervals are centred on the data range.
  const bool both_signs = c < 0.0 && d > 0.0;
  // Non-finite values (a failed gradient) have no distribution.
  if (!std::isfinite(d - c)) return true;
  double f = kIntervalWidth;
  double e = 0.0;
  long intervals = 0;
  long a = 0;
  // The count of quarter intervals in doubles first: a wide range must not
  // overflow the integer.
  const double a_quarter = std::trunc(c / f) - 1.0;
  // For values from -0.6 to 1.1, a_quarter is -2 - 1 = -3 and the count is 4 + 3 + 1 = 8, covering
  // -0.75 to 1.25. The extra interval at the lower end is needed because trunc rounds towards 0.
  const double quarters = both_signs ? std::trunc(d / f) - a_quarter + 1.0 : std::trunc((d - c) / f) + 1.0;
  if (quarters >= kFewestIntervals && quarters <= kMostIntervals) {
    intervals = static_cast<long>(quarters);
    a = static_cast<long>(a_quarter);
    e = both_signs ? static_cast<double>(a) * f : 0.5 * (d + c) - 0.5 * static_cast<double>(intervals) * f;
  } else {
    // For values from 0 to 0.75 there would be 4 quarter intervals, so the width becomes 0.125.
    // The count is then 6 + 1 = 7, starting at -0.0625 and ending at 0.8125.
    f = (d - c) / (quarters < kFewestIntervals ? kFewestIntervals : kMostIntervals);
    if (f <= DBL_MIN) return true;  // all values equal: no table
    if (both_signs) {
      a = static_cast<long>(std::trunc(c / f)) - 1;
      e = static_cast<double>(a) * f;
      intervals = static_cast<long>(std::trunc(d / f)) - a + 1;
    } else {
      intervals = static_cast<long>(std::trunc((d - c) / f)) + 1;
      e = 0.5 * (d + c) - 0.5 * static_cast<double>(intervals) * f;
    }
  }
  // Repeated addition can leave a bound that should be 0 slightly off it; such bounds are set to
  // exactly 0.
  auto snap = [](double bound) { return std::fabs(bound) <= kZeroBound ? 0.0 : bound; };
  // Every value is counted once; the counts are sized by the intervals.
  std::vector<std::int32_t> counts(static_cast<std::size_t>(intervals), 0);
  for (int k = 0; k < count; ++k) {
    double upper = e;
    // The last interval is the default, so a value that rounding puts at or beyond the final bound
    // is still counted. Otherwise a value equal to a bound falls into the interval above it.
    long slot = intervals - 1;
    for (long i = 0; i < intervals; ++i) {
      upper = snap(upper + f);
      if (upper > values[k]) {
        slot = i;
        break;
      }
    }
    ++counts[static_cast<std::size_t>(slot)];
  }
  const std::int32_t g = std::max<std::int32_t>(1, *std::max_element(counts.begin(), counts.end()));
  const auto digits = static_cast<std::int32_t>(std::trunc(std::log10(static_cast<float>(g))));
  // Number of values one bar character stands for, rounded so that the longest bar fits. A largest
  // count of 100 has digits = 2, so s = 99 / 29 + 1 = 4 and the bar is 25 long.
  const std::int32_t s = (g - 1) / (kBarColumns - digits) + 1;

  OptimizerTableOutput& out = *tables.tableOutput;
  const TableHandle table = out.CreateTable("ResDistr", messages::kResDistrLabel);
  if (!table) return false;
  double lower = 0.0;
  double upper = 0.0;
  std::int32_t number = 0;
  double percent = 0.0;
  std::int32_t cast = 0;
  char bar[kBarWidth];
  out.MessageField(messages::kBarText, bar);
  TextCell dash = Text("-");
  TextCell bar_cell{kBarWidth, kBarWidth, {}, bar};
  if (!out.SetTemplateVariable(table, "TitleText2", MessageText::WithInteger(messages::kResDistrTitle, s)) ||
      !out.DoubleColumn(table, "LowerB", lower) || !out.TextColumn(table, "Dash", dash, {0, 1, {}}) ||
      !out.DoubleColumn(table, "UpperB", upper) ||
      !out.IntegerColumn(table, "Number", number, {0, 0, {}, true}) ||
      !out.DoubleColumn(table, "Pct", percent) ||
      !out.TextColumn(table, "Bar", bar_cell, {0, kBarWidth, {}}) ||
      !out.IntegerColumn(table, "Cast", cast, {0, 0, {}, true}) || !out.EndColumns(table)) {
    return false;
  }
  const OutputHandle handle = out.Bind(table, "ResDistr");
  if (!handle) return false;
  double next_lower = e;
  for (long i = 0; i < intervals; ++i) {
    lower = snap(next_lower);
    upper = snap(lower + f);
    number = counts[static_cast<std::size_t>(i)];
    // Multiplying by 100.0 first makes the division floating-point; count is positive after the
    // check at the top.
    percent = 100.0 * number / count;
    // Integer division, so an interval with fewer than s values gets a bar length of 0.
    cast = number / s;
    if (!out.Row(table)) return false;
    next_lower = upper;
  }
  return EndAndPublish(out, table, handle);
}

DerivativeTestOutcome PrintDerivativeTests(const EvaluationParts& run, const TableOutputs& tables, int mode,
                                           std::span<double> matrix) {
  const int n = run.Shape().paramCount;
  const auto un = static_cast<std::size_t>(n);
  const int packed = n * (n + 1) / 2;
  KESTREL_ASSERT(matrix.empty() || matrix.size() == PackedSize(n));
  DerivativeTestOutcome outcome;
  // The mode is not set back on return.
  run.Counters().evalMode = eval_mode::kDerivativeTest;
  for (int j = 0; j < n; ++j) run.Iterate().xSaved[j] = run.Iterate().x[j];
  // Taken before the first evaluation, as it is the reference for the reproducibility check at the
  // end.
  const double f_entry = run.Iterate().f;
  const bool full = mode == derivative_test_mode::kFull;
  // Lets full mode run without a matrix from the caller; a supplied one receives the absolute
  // asymmetries.
  std::vector<double> own_matrix;
  if (full && matrix.empty()) {
    own_matrix.assign(static_cast<std::size_t>(packed), 0.0);
    matrix = own_matrix;
  }
  const ProblemRecord no_record;
  const ProblemRecord& record = tables.problemRecord != nullptr ? *tables.problemRecord : no_record;

  // May leave early with x at a random point; the restore after the call covers that case.
  auto tests = [&]() -> bool {
    const double h = DerivativeTestStep();
    if (!EvaluateBoth(run)) return false;
    const double f0 = run.Iterate().f;
    const std::span<const double> base_gradient = Leading(run.Iterate().gradient, n);
    // A copy is needed because later evaluations overwrite the shared gradient.
    const std::vector<double> g0(base_gradient.begin(), base_gradient.end());
    std::vector<int> counters(un, 0);
    CountNonNegligible(g0, counters);
    const bool zero_found = std::find(counters.begin(), counters.end(), 0) != counters.end();
    if (full) {
      outcome.gradTest.assign(un, 0.0);
      for (int k = 0; k < n; ++k) {
        const double xk = run.Iterate().x[k];
        // The coordinate is put back before the result is examined, so a failure leaves x at the
        // base point.
        run.Iterate().x[k] = xk + h;
        const bool ok = EvaluateBoth(run);
        run.Iterate().x[k] = xk;
        if (!ok) return false;
        const std::span<const double> g = Leading(run.Iterate().gradient, un);
        CountChanged(g, g0, counters);
        const std::span<double> row_k = matrix.subspan(PackedSize(k), sizes::Count(k + 1));
        // Entry (k, j) already holds the change of g_k along x_j from pass j; subtracting the
        // change of g_j along x_k leaves the asymmetry. If the stored slope is 2 and this one is
        // 1, the entry becomes 1; for a consistent gradient it is near 0.
        for (int j = 0; j < k; ++j) row_k[j] -= (g[j] - g0[static_cast<std::size_t>(j)]) / h;
        // Stores column k for the later passes to subtract from. The diagonal is written here too
        // and cleared right after, as it has no counterpart.
        for (int j = k; j < n; ++j) {
          matrix[PackedSize(j) + static_cast<std::size_t>(k)] = (g[j] - g0[static_cast<std::size_t>(j)]) / h;
        }
        row_k[k] = 0.0;
        const double gk0 = g0[static_cast<std::size_t>(k)];
        // The gradient's slope and twice the forward-difference error cancel when the gradient is
        // right: for f = x^2 they are 2 and -2. A constant error of 0.001 in g would leave 2 *
        // 0.001 / h, about 230.
        outcome.gradTest[static_cast<std::size_t>(k)] = (g[k] - gk0) / h +
                                                        2.0 * (gk0 - (run.Iterate().f - f0) / h) / h;
      }
      // The sign just reflects which of the two slopes was subtracted, so magnitudes are kept.
      for (int k = 0; k < packed; ++k) matrix[k] = std::fabs(matrix[k]);
    } else if (zero_found) {
      // The generator starts from the same seed on each call, which keeps the random point
      // repeatable.
      std::int32_t seed = 1;
      for (int j = 0; j < n; ++j) run.Iterate().x[j] = UniformRandom(seed) - 0.5;
      if (!EvaluateBoth(run)) return false;
      CountNonNegligible(Leading(run.Iterate().gradient, un), counters);
      const std::span<const double> random_gradient = Leading(run.Iterate().gradient, n);
      const std::vector<double> g1(random_gradient.begin(), random_gradient.end());
      for (int j = 0; j < n; ++j) {
        // Moves just the parameters still without a visible gradient, 0.2 becoming 0.33 for
        // example. A component is then counted if it is non-negligible or differs from its value
        // at the first random point.
        if (counters[static_cast<std::size_t>(j)] == 0)
          run.Iterate().x[j] = (kRandomOffset + run.Iterate().x[j]) * kRandomScale;
      }
      if (!EvaluateBoth(run)) return false;
      CountChanged(Leading(run.Iterate().gradient, un), g1, counters);
    }
    for (int j = 0; j < n; ++j) {
      // Parameters are reported by zero-based index when no evaluated point gave them a counted
      // component.
      if (counters[static_cast<std::size_t>(j)] == 0) outcome.parametersWithoutGradient.push_back(j);
    }
    return true;
  };

  const bool ran = tests();
  outcome.evaluationFailed = !ran;
  // Back at the caller's point before any table is written.
  for (int j = 0; j < n; ++j) run.Iterate().x[j] = run.Iterate().xSaved[j];
  if (ran && full && record.noDerivativeTables == 0 && tables.tableOutput != nullptr) {
    WriteGradTest(run.Shape(), tables, outcome.gradTest);  // a refused table does not stop the analysis
    if (record.noSymmetryAnalysis == 0) AnalyseSymmetry(run.Shape(), tables, outcome, matrix);
  }
  // Runs even after failed tests, so that f and the gradient belong to the caller's x again.
  outcome.result = EvaluateObjectiveSlot(run) ? (EvaluateGradientSlot(run) ? 0 : 1) : 1;
  // The 1 in the denominator makes the comparison absolute for values near 0 and relative for
  // large ones.
  const double change = std::fabs(run.Iterate().f - f_entry) /
                        (1.0 + 0.5 * (std::fabs(f_entry) + std::fabs(run.Iterate().f)));
  outcome.valueNotReproduced = change > kTestReproducedTolerance;
  return outcome;
}

}  // namespace kestrel::optimizer

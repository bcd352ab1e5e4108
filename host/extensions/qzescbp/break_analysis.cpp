/*
 * Estimates linear models with 0 to M breaks in some coefficients, then tests how many breaks the
 * data support. AnalyseBreaks checks the input, finds the best partition for each number of
 * breaks, and has FillModel refit it and derive criteria, covariance and break-date intervals.
 * With no fixed regressors one triangle of segment sums of squares serves all numbers of breaks;
 * otherwise the partition search alternates with refitting the fixed coefficients. The sup tests
 * and the sequential tests read the finished models, so they must run last. NaN marks a statistic,
 * critical value or p-value that could not be had.
 */
#include "host/extensions/qzescbp/break_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/extensions/qzescbp/critical_values.h"
#include "host/extensions/qzescbp/partition_search.h"
#include "host/extensions/qzescbp/segment_ssr.h"

namespace nuvhost::qzescbp {

namespace {

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
// The constants of the criterion of Liu, Wu and Zidek: the scale 0.299 and the exponent 2 + 0.1 on
// log n.
constexpr double kLwzScale = 0.299;
constexpr double kLwzExponent = 2.1;

TestResult MissingTest() {
  TestResult t;
  t.statistic = kNotANumber;
  t.p_value = kNotANumber;
  t.critical.fill(kNotANumber);
  return t;
}

// Rows [z, y - X beta] of the changing part (the data itself when p = 0).
struct ChangingRows {
  std::vector<double> storage;
  // Points into `storage`, or at the caller's rows when p = 0. Moving the struct keeps the
  // vector's buffer and so the view; a copy's view would still point at the source's buffer.
  SegmentData view;
};

// Takes the fixed regressors' contribution out of y, so that what is left can be searched as a
// model in which all coefficients change. With p = 0 the rows already have the layout [z, y] and
// are used in place, so `data` must outlive the result.
ChangingRows MakeChangingRows(const BreakData& data, const std::vector<double>& beta) {
  ChangingRows rows;
  const int width = data.q + 1;
  if (data.p == 0) {
    rows.view = SegmentData{data.rows, data.n, width};
    return rows;
  }
  rows.storage.resize(static_cast<std::size_t>(data.n) * width);
  for (int t = 0; t < data.n; ++t) {
    double* out = rows.storage.data() + static_cast<std::size_t>(t) * width;
    for (int k = 0; k < data.q; ++k) out[k] = data.z(t, k);
    double y = data.y(t);
    for (int k = 0; k < data.p; ++k) y -= data.x(t, k) * beta[static_cast<std::size_t>(k)];
    out[data.q] = y;
  }
  rows.view = SegmentData{rows.storage.data(), data.n, width};
  return rows;
}

// Relies on the order of the estimates: the p fixed coefficients first, then q for each regime.
std::vector<double> FixedPart(const BreakFit& fit, int p) {
  return std::vector<double>(fit.estimates.begin(), fit.estimates.begin() + p);
}

// The l-break partition of the partial-change model by the iteration.
Partition PartialChangePartition(const BreakData& data, int l, int h, const BreakOptions& options,
                                 std::vector<double> beta) {
  // Each round takes the best partition given beta, refits all coefficients on it, and passes the
  // new fixed part to the next round. The partition with the lowest refitted sum of squares is
  // kept, which need not be that of the last round.
  Partition best;
  // Infinity keeps the convergence test from stopping the first round, for want of an earlier
  // value to compare with.
  double previous = std::numeric_limits<double>::infinity();
  for (int iteration = 0; iteration < std::max(1, options.iteration_limit); ++iteration) {
    const ChangingRows rows = MakeChangingRows(data, beta);
    const SsrTriangle triangle = ComputeSsrTriangle(rows.view, h, options.threads);
    Partition candidate = OptimalPartitions(triangle, l, options.threads)[static_cast<std::size_t>(l)];
    if (!candidate.feasible) return candidate;
    const BreakFit fit = FitBreakModel(data, candidate.ends);
    // Replaces the search's sum of squares, which was conditional on the old beta, with that of
    // the joint refit, so that rounds compare on the same footing.
    candidate.ssr = fit.ssr;
    if (!best.feasible || candidate.ssr < best.ssr) best = candidate;
    // The 1 added to the sum of squares makes the tolerance relative for large sums and absolute
    // near zero: with tolerance 0.001, a sum of 99 stops at a change of 0.1.
    if (std::abs(previous - fit.ssr) <= options.tolerance * (1.0 + fit.ssr)) break;
    previous = fit.ssr;
    beta = FixedPart(fit, data.p);
  }
  return best;
}

// Z'Z over rows first .. past - 1, as a sum not divided by the row count; callers divide.
Matrix ChangingMoment(const BreakData& data, int first, int past) {
  Matrix m(data.q, data.q);
  for (int t = first; t < past; ++t)
    for (int i = 0; i < data.q; ++i)
      for (int j = 0; j < data.q; ++j) m(i, j) += data.z(t, i) * data.z(t, j);
  return m;
}

double QuadraticForm(const Matrix& m, const std::vector<double>& d) {
  double s = 0.0;
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < m.cols(); ++j)
      s += d[static_cast<std::size_t>(i)] * m(i, j) * d[static_cast<std::size_t>(j)];
  return s;
}

// Long-run variance of z_t e_t over rows first .. past - 1 (sums divided by
// the row count), by the covariance extension's HAC estimator: it returns
// A S A with A = (Z'Z)^-1, so S = Z'Z V Z'Z.
bool LongRunVariance(const BreakData& data, const std::vector<double>& residuals, int first, int past,
                     const ErrorOptions& options, Matrix& omega) {
  const int rows = past - first;
  const int q = data.q;
  // The covariance routine expects each row as the q regressors followed by the residual, q + 1
  // values in all.
  std::vector<double> scores(static_cast<std::size_t>(rows) * (q + 1));
  for (int t = first; t < past; ++t) {
    double* out = scores.data() + static_cast<std::size_t>(t - first) * (q + 1);
    for (int k = 0; k < q; ++k) out[k] = data.z(t, k);
    out[q] = residuals[static_cast<std::size_t>(t)];
  }
  qzehccme::RobustCovarianceInput input;
  input.score_rows = scores;
  input.row_count = rows;
  input.row_width = q + 1;
  input.in_fit.assign(static_cast<std::size_t>(q), 1);
  input.kind = qzehccme::CovarianceKind::Hac;
  input.hac = options.hac_options;
  input.threads.threads = std::max(1, options.threads);
  const qzehccme::RobustCovariance result = qzehccme::ComputeRobustCovariance(input);
  if (result.status != qzehccme::CovarianceStatus::kOk) return false;
  const Matrix zz = ChangingMoment(data, first, past);
  // The outer factors cancel the two inverses in A S A. Dividing by the row count then puts omega
  // on the per-row scale that SideOfRegime uses for the moment matrix too.
  omega = qzehccme::Multiply(qzehccme::Multiply(zz, result.covariance), zz);
  for (double& v : omega.values()) v /= rows;
  return true;
}

// One side of a break: regime r of the model.
BreakSide SideOfRegime(const BreakData& data, const BreakModel& model, const std::vector<int>& starts, int r,
                       const std::vector<double>& change, const ErrorOptions& options) {
  const int first = starts[static_cast<std::size_t>(r)];
  const int past = starts[static_cast<std::size_t>(r) + 1];
  Matrix q_matrix = options.het_q ? ChangingMoment(data, first, past) : ChangingMoment(data, 0, data.n);
  // The divisor must cover the same rows as the matrix above.
  const double q_rows = options.het_q ? past - first : data.n;
  BreakSide side;
  side.mu = QuadraticForm(q_matrix, change) / q_rows;
  const int omega_first = options.het_omega ? first : 0;
  const int omega_past = options.het_omega ? past : data.n;
  double omega_form = kNotANumber;
  if (options.hac) {
    Matrix omega;
    if (LongRunVariance(data, model.fit.residuals, omega_first, omega_past, options, omega))
      omega_form = QuadraticForm(omega, change);
  } else {
    // Without HAC the score variance is the error variance times the regressor moment. A regime of
    // 50 rows with a sum of squares of 100 gives sigma2 = 2.
    const double sigma2 = options.het_omega
                              ? model.fit.regime_ssr[static_cast<std::size_t>(r)] / (past - first)
                              : model.fit.ssr / data.n;
    const Matrix moment = ChangingMoment(data, omega_first, omega_past);
    omega_form = sigma2 * QuadraticForm(moment, change) / (omega_past - omega_first);
  }
  side.sigma = 2.0 * std::sqrt(std::max(0.0, omega_form));
  return side;
}

void FillIntervals(const BreakData& data, const BreakOptions& options, BreakModel& model) {
  const std::vector<int> starts = RegimeStarts(model.ends, data.n);
  model.intervals.assign(model.ends.size(), {});
  for (std::size_t j = 0; j < model.ends.size(); ++j) {
    const int left = static_cast<int>(j);
    // The change is the later regime's coefficients minus the earlier one's. With p = 1 and q = 2,
    // break 0 subtracts estimates 1 and 2 from estimates 3 and 4.
    std::vector<double> change(static_cast<std::size_t>(data.q));
    for (int k = 0; k < data.q; ++k)
      change[static_cast<std::size_t>(k)] =
          model.fit.estimates[static_cast<std::size_t>(data.p + (left + 1) * data.q + k)] -
          model.fit.estimates[static_cast<std::size_t>(data.p + left * data.q + k)];
    const BreakSide left_side = SideOfRegime(data, model, starts, left, change, options.errors);
    const BreakSide right_side = SideOfRegime(data, model, starts, left + 1, change, options.errors);
    for (int k = 0; k < kLevelCount; ++k)
      model.intervals[j][static_cast<std::size_t>(k)] = BreakDateInterval(
          model.ends[j], data.n, left_side, right_side, options.ci_levels[static_cast<std::size_t>(k)]);
  }
}

void FillModel(const BreakData& data, const BreakOptions& options, int l, const Partition& partition,
               BreakModel& model) {
  model.feasible = partition.feasible;
  // An infeasible model keeps its defaults; the tests check the flag before they use its fit.
  if (!model.feasible) return;
  model.ends = partition.ends;
  model.fit = FitBreakModel(data, model.ends);
  model.ssr = model.fit.ssr;
  model.dfe = data.n - model.fit.rank;
  // A break date counts as one parameter: two breaks with q = 1 and p = 0 give 3 coefficients + 2
  // dates = 5. The degrees of freedom above use the rank of the fit and leave the dates out.
  const int free_parameters = (l + 1) * data.q + l + data.p;
  model.bic = BicCriterion(model.ssr, data.n, free_parameters);
  model.lwz = LwzCriterion(model.ssr, data.n, free_parameters);
  model.covariance_ok = EstimateCovariance(data, model.ends, model.fit, options.errors, model.dfe,
                                           model.covariance);
  // Needs model.ends and model.fit filled in, since it reads the estimates, residuals and sums of
  // squares.
  FillIntervals(data, options, model);
}

// Tests no break against l breaks for l = 1 .. M, then combines these into the two maximum tests.
// Entry l - 1 of supf belongs to model l. Where the tables have no entry, a statistic is still
// reported, with its critical values and p-value left missing.
void FillSupTests(const BreakData& data, const BreakOptions& options, BreakAnalysis& analysis) {
  const int m = options.max_breaks;
  const int trim = TrimIndex(options.trim);
  analysis.supf.assign(static_cast<std::size_t>(m), MissingTest());
  for (int l = 1; l <= m; ++l) {
    const BreakModel& model = analysis.models[static_cast<std::size_t>(l)];
    TestResult& test = analysis.supf[static_cast<std::size_t>(l) - 1];
    if (model.feasible) test.statistic = BreakFStatistic(data, model.ends, model.fit, options.errors);
    const TableEntry* entry = trim < 0 ? nullptr : FindEntry(kSupF, trim, data.q, l, 0);
    if (entry == nullptr) continue;
    for (int k = 0; k < kLevelCount; ++k)
      test.critical[static_cast<std::size_t>(k)] = EntryQuantile(
          *entry, 1.0 - options.test_levels[static_cast<std::size_t>(k)]);
    if (std::isfinite(test.statistic)) test.p_value = 1.0 - EntryCdf(*entry, test.statistic);
  }
  // UDmax and WDmax over l = 1 .. M (missing when any supF is missing).
  analysis.udmax = MissingTest();
  for (TestResult& w : analysis.wdmax) w = MissingTest();
  bool all_finite = true;
  double top = 0.0;
  for (const TestResult& t : analysis.supf) {
    all_finite = all_finite && std::isfinite(t.statistic);
    if (std::isfinite(t.statistic)) top = std::max(top, t.statistic);
  }
  // A maximum over the remaining tests would not follow the tabulated distribution for M breaks,
  // so one missing supF leaves both combined tests missing.
  if (!all_finite) return;
  analysis.udmax.statistic = top;
  if (trim < 0) return;
  if (const TableEntry* entry = FindEntry(kUDmax, trim, data.q, m, 0)) {
    for (int k = 0; k < kLevelCount; ++k)
      analysis.udmax.critical[static_cast<std::size_t>(k)] = EntryQuantile(
          *entry, 1.0 - options.test_levels[static_cast<std::size_t>(k)]);
    analysis.udmax.p_value = 1.0 - EntryCdf(*entry, top);
  }
  for (int k = 0; k < kLevelCount; ++k) {
    // The weights of Bai and Perron (1998, eq. 17) belong to the table's
    // levels; another level has no table and stays missing.
    const double level = options.test_levels[static_cast<std::size_t>(k)];
    int level_index = -1;
    // The levels are matched with a small tolerance, as they are doubles; the index found selects
    // the table.
    for (int i = 0; i < kLevelCount; ++i)
      if (std::abs(kTestLevels[i] - level) < 1e-12) level_index = i;
    const TableEntry* entry = level_index < 0 ? nullptr : FindEntry(kWDmax, trim, data.q, m, level_index);
    const TableEntry* first = FindEntry(kSupF, trim, data.q, 1, 0);
    if (entry == nullptr || first == nullptr) continue;
    const double cv1 = EntryQuantile(*first, 1.0 - level);
    double weighted = 0.0;
    for (int l = 1; l <= m; ++l) {
      const TableEntry* supf = FindEntry(kSupF, trim, data.q, l, 0);
      // The weight cv1 / cv_l evens out the critical values across l. With quantiles 8 for one
      // break and 6 for two, a two-break statistic of 9 counts as 8 / 6 * 9 = 12; for l = 1 the
      // weight is 1.
      weighted = std::max(weighted, cv1 / EntryQuantile(*supf, 1.0 - level) *
                                        analysis.supf[static_cast<std::size_t>(l) - 1].statistic);
    }
    TestResult& w = analysis.wdmax[static_cast<std::size_t>(k)];
    w.statistic = weighted;
    w.p_value = 1.0 - EntryCdf(*entry, weighted);
    w.critical.fill(kNotANumber);
    // The weights depend on the level, so each level has a statistic of its own and one critical
    // value, stored in slot 0 whatever the level.
    w.critical[0] = EntryQuantile(*entry, 1.0 - level);
  }
}

// Tests l breaks against l + 1 for l = 0 .. M by looking for one more break inside each regime of
// model l. The statistic is the largest single-break F over the regimes, and sequential_break
// records the date that gave it, or -1 when there is none. A shared triangle is passed when p = 0.
void FillSequentialTests(const BreakData& data, const BreakOptions& options,
                         const SsrTriangle* shared_triangle, BreakAnalysis& analysis) {
  const int m = options.max_breaks;
  const double eta = options.eta > 0 ? options.eta : options.trim;
  const int trim = TrimIndex(eta);
  const TableEntry* single = trim < 0 ? nullptr : FindEntry(kSupF, trim, data.q, 1, 0);
  analysis.sequential.assign(static_cast<std::size_t>(m) + 1, MissingTest());
  analysis.sequential_break.assign(static_cast<std::size_t>(m) + 1, -1);
  // The numbers of breaks are independent of one another.
  ForEachIndex(m + 1, options.threads, [&](int l) {
    const BreakModel& model = analysis.models[static_cast<std::size_t>(l)];
    if (!model.feasible) return;
    ChangingRows rows;
    SsrTriangle own;
    const SsrTriangle* triangle = shared_triangle;
    if (triangle == nullptr) {
      // The fixed coefficients differ from model to model, so the adjusted rows and their triangle
      // are built anew for this l. Both locals live to the end of the call, as `triangle` and
      // `rows.view` refer to them.
      rows = MakeChangingRows(data, FixedPart(model.fit, data.p));
      own = ComputeSsrTriangle(rows.view, analysis.min_length, options.threads);
      triangle = &own;
    } else {
      rows.view = SegmentData{data.rows, data.n, data.q + 1};
    }
    const std::vector<int> starts = RegimeStarts(model.ends, data.n);
    TestResult& test = analysis.sequential[static_cast<std::size_t>(l)];
    double top = -std::numeric_limits<double>::infinity();
    for (int r = 0; r <= l; ++r) {
      const int first = starts[static_cast<std::size_t>(r)];
      const int last = starts[static_cast<std::size_t>(r) + 1] - 1;
      // The trimming applies to the regime's length, not the sample's: eta = 0.15 and 50 rows give
      // floor(7.5) = 7.
      const int min_part = static_cast<int>(std::floor(eta * (last - first + 1)));
      const Partition candidate = BestSingleBreak(*triangle, first, last, min_part);
      if (!candidate.feasible) continue;
      // The regime becomes a data set of its own with p = 0, as the fixed part is already out of
      // y. Its break date must then count from the regime's start: a break at 65 in a regime
      // starting at 40 becomes 25.
      const BreakData segment{rows.view.values + static_cast<std::ptrdiff_t>(first) * rows.view.width,
                              last - first + 1, rows.view.width, 0, data.q};
      const std::vector<int> ends{candidate.ends[0] - first};
      const BreakFit fit = FitBreakModel(segment, ends);
      const double f = BreakFStatistic(segment, ends, fit, options.errors);
      if (std::isfinite(f) && f > top) {
        top = f;
        analysis.sequential_break[static_cast<std::size_t>(l)] = candidate.ends[0];
      }
    }
    // No regime gave a usable F; the test stays missing, and the return ends the work for this l
    // alone.
    if (!std::isfinite(top)) return;
    test.statistic = top;
    if (single == nullptr) return;
    // The maximum over l + 1 independent regimes has the single-break distribution raised to the
    // power l + 1. So for l = 1 at level 0.05 the quantile is taken at the square root of 0.95,
    // about 0.9747.
    const double power = 1.0 / (l + 1);
    for (int k = 0; k < kLevelCount; ++k)
      test.critical[static_cast<std::size_t>(k)] = EntryQuantile(
          *single, std::pow(1.0 - options.test_levels[static_cast<std::size_t>(k)], power));
    // The same rule the other way round: a single-break probability of 0.99 with l = 1 gives 1 -
    // 0.9801 = 0.0199.
    test.p_value = 1.0 - std::pow(EntryCdf(*single, top), l + 1);
  });
}

}  // namespace

// The log of the mean squared residual plus a penalty of log(n) / n per parameter. For ssr = 100,
// n = 100 and 5 parameters this is 0 + 5 * 4.605 / 100, about 0.230.
double BicCriterion(double ssr, int n, int free_parameters) {
  return std::log(ssr / n) + free_parameters * std::log(static_cast<double>(n)) / n;
}

// Unlike the BIC, this divides the sum of squares by the remaining degrees of freedom, so it is
// missing when none remain. For ssr = 95, n = 100 and 5 parameters the log is 0 and the penalty
// 0.05 * 0.299 * 4.605^2.1, about 0.369.
double LwzCriterion(double ssr, int n, int free_parameters) {
  if (n - free_parameters <= 0) return kNotANumber;
  return std::log(ssr / (n - free_parameters)) + static_cast<double>(free_parameters) / n * kLwzScale *
                                                     std::pow(std::log(static_cast<double>(n)), kLwzExponent);
}

BreakAnalysis AnalyseBreaks(const BreakData& data, const BreakOptions& options) {
  BreakAnalysis analysis;
  const int m = options.max_breaks;
  // Writing the trim condition as a negated range also rejects NaN, which would pass two separate
  // comparisons.
  if (data.rows == nullptr || data.n < 1 || data.q < 1 || data.p < 0 || data.width != data.p + data.q + 1 ||
      m < 1 || m > 20 || !(options.trim > 0 && options.trim < 0.5)) {
    analysis.status = AnalysisStatus::kBadInput;
    return analysis;
  }
  if (data.n > kLargestRowCount) {
    analysis.status = AnalysisStatus::kTooLarge;
    return analysis;
  }
  // Each regime needs more rows than changing coefficients, so q + 1 is the floor: n = 90 with
  // trim 0.15 gives 13, while n = 20 with trim 0.06 and q = 2 gives 3 instead of 1.
  const int h = std::max(static_cast<int>(std::floor(options.trim * data.n)), data.q + 1);
  analysis.min_length = h;
  // Even a single break needs two regimes of h rows. Larger numbers of breaks that do not fit are
  // marked by their partition's feasible flag instead.
  if (data.n < 2 * h) {
    analysis.status = AnalysisStatus::kTooFewRows;
    return analysis;
  }
  analysis.models.resize(static_cast<std::size_t>(m) + 1);
  std::vector<Partition> partitions(static_cast<std::size_t>(m) + 1);
  SsrTriangle triangle;
  const bool pure = data.p == 0;
  if (pure) {
    triangle = ComputeSsrTriangle(SegmentData{data.rows, data.n, data.q + 1}, h, options.threads);
    partitions = OptimalPartitions(triangle, m, options.threads);
  } else {
    // The fit without breaks supplies the starting fixed coefficients for every l. Partition 0
    // needs no search: its list of ends stays empty.
    const std::vector<double> beta = FixedPart(FitBreakModel(data, {}), data.p);
    partitions[0].feasible = true;
    for (int l = 1; l <= m; ++l)
      partitions[static_cast<std::size_t>(l)] = PartialChangePartition(data, l, h, options, beta);
  }
  // Each index writes its own model, so the numbers of breaks can be fitted in parallel.
  ForEachIndex(m + 1, options.threads, [&](int l) {
    FillModel(data, options, l, partitions[static_cast<std::size_t>(l)],
              analysis.models[static_cast<std::size_t>(l)]);
  });
  FillSupTests(data, options, analysis);
  FillSequentialTests(data, options, pure ? &triangle : nullptr, analysis);
  return analysis;
}

}  // namespace nuvhost::qzescbp

/*
 * Connects the module's C-style problem record to the structural-break analysis. MakeExtension
 * gives out an object whose create routine builds a problem object, and that object's run routine
 * does the work. A run goes through RunProblem: ReadProblem checks the record and turns it into
 * typed inputs, AnalyseBreaks computes, and WriteResults spreads the analysis over the record's
 * flat arrays. A run takes its inputs from the record it is given and keeps nothing in the problem
 * object. Objects are freed through the release routines stored in them.
 */
#include "host/extensions/qzescbp/scbp_extension.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/core/catalogue.h"
#include "host/core/session.h"
#include "interface/missing_values.h"

namespace nuvhost::qzescbp {

namespace {

// Upper limit for both the thread objects handed out and the worker threads used, so the two
// counts agree for large requests.
constexpr std::int32_t kLargestThreadCount = 256;
constexpr int kDefaultIterationLimit = 20;

// A per-thread object holds nothing between runs; the problem owns it, so a
// release by the module only marks it.
struct ThreadObject {
  nuv::ScbpThreadObject object;  // first: the module sees this
  bool released = false;
};

struct Problem {
  nuv::ScbpProblemObject object;  // first: the module sees this
  std::vector<std::unique_ptr<ThreadObject>> threads;
  std::vector<nuv::ScbpThreadObject*> thread_table;
};

struct Extension {
  nuv::ScbpExtensionEntry object;
};

// Keeps NaN and infinities out of the record: whatever could not be computed reaches the module as
// an ordinary missing value.
double Out(double value) { return std::isfinite(value) ? value : nuv::kOrdinaryMissing; }

int ReleaseThread(nuv::ScbpThreadObject* self) {
  reinterpret_cast<ThreadObject*>(self)->released = true;
  return 0;
}

// Frees the thread objects and their pointer table along with the problem, so per-thread releases
// must come before this call; ReleaseThread writes into memory owned here.
int ReleaseProblem(nuv::ScbpProblemObject* self) {
  delete reinterpret_cast<Problem*>(self);
  return 0;
}

// Why a problem is refused, as catalogue notes (group 328) that keep their
// id in the log; the module's warning 328/563 that follows points to them.
constexpr int kRefusalGroup = 328;
constexpr int kIncompleteProblem = 5631;
constexpr int kIllPosedProblem = 5632;
constexpr int kTooManyRows = 5633;
constexpr int kTooFewRowsForTwoRegimes = 5634;

// Without a current session there is nowhere to log, so the note is dropped; the caller still gets
// the status from Run.
void LogRefusal(RunStatus status) {
  if (!Session::HasCurrent()) return;
  switch (status) {
    case RunStatus::kBadRecord:
      IssueHostMessage(kRefusalGroup, kIncompleteProblem);
      return;
    case RunStatus::kBadInput:
      IssueHostMessage(kRefusalGroup, kIllPosedProblem);
      return;
    case RunStatus::kTooLarge:
      IssueHostMessage(kRefusalGroup, kTooManyRows, kLargestRowCount);
      return;
    case RunStatus::kTooFewRows:
      IssueHostMessage(kRefusalGroup, kTooFewRowsForTwoRegimes);
      return;
    case RunStatus::kOk:
      return;
  }
}

int Run(nuv::ScbpProblemObject*, nuv::ScbpProblem* record, nuv::ScbpThreadObject**) {
  if (record == nullptr) return static_cast<int>(RunStatus::kBadRecord);
  const RunStatus status = RunProblem(*record);
  LogRefusal(status);
  return static_cast<int>(status);
}

// Reads nothing from the record but the thread count, and does not keep the record. Problems with
// its sizes or pointers come to light in the run, not here.
nuv::ScbpProblemObject* CreateProblem(nuv::ScbpProblem* record) {
  if (record == nullptr) return nullptr;
  auto* problem = new Problem{};
  problem->object.release = &ReleaseProblem;
  problem->object.run = &Run;
  const std::int32_t threads = std::clamp(record->threads, 0, kLargestThreadCount);
  for (std::int32_t i = 0; i < threads; ++i) {
    auto object = std::make_unique<ThreadObject>();
    object->object.release = &ReleaseThread;
    // The table holds addresses inside heap objects, so they stay valid when the vector of owners
    // grows.
    problem->thread_table.push_back(&object->object);
    problem->threads.push_back(std::move(object));
  }
  problem->object.thread_count = threads;
  // Taken only after the last push_back, since growth of the table would move its storage and
  // leave this pointer dangling.
  problem->object.thread_objects = problem->thread_table.empty() ? nullptr : problem->thread_table.data();
  return &problem->object;
}

int ReleaseExtension(nuv::ExtensionObject* self) {
  delete reinterpret_cast<Extension*>(self);
  return 0;
}

// Tests for null only; the lengths of the arrays cannot be checked, and WriteResults relies on
// them matching max_breaks and the column counts.
bool OutArraysPresent(const nuv::ScbpProblem& r) {
  const void* arrays[] = {r.ssr,         r.bic,        r.lwz,       r.break_dates,  r.ci_lower,
                          r.ci_upper,    r.seq_break,  r.dfe,       r.param_status, r.estimates,
                          r.covariances, r.std_errors, r.supf_stat, r.supf_prob,    r.supf_cv,
                          r.udmax_stat,  r.udmax_prob, r.udmax_cv,  r.wdmax_stat,   r.wdmax_prob,
                          r.wdmax_cv,    r.seqf_stat,  r.seqf_prob, r.seqf_cv};
  return std::all_of(std::begin(arrays), std::end(arrays), [](const void* a) { return a != nullptr; });
}

}  // namespace

RunStatus ReadProblem(const nuv::ScbpProblem& r, BreakData& data, BreakOptions& options) {
  // One column is needed beyond the fixed and changing ones: fixed_count 1 and changing_count 2
  // require column_count 4. Nothing is read through the pointers until these tests have passed.
  if (r.rows == nullptr || r.row_count < 1 || r.max_breaks < 1 ||
      r.max_breaks > nuv::kScbpLargestBreakCount || r.fixed_count < 0 || r.changing_count < 1 ||
      r.column_count != r.fixed_count + r.changing_count + 1 || r.ci_levels == nullptr ||
      r.test_levels == nullptr || r.ci_level_count != nuv::kScbpLevelCount ||
      r.test_level_count != nuv::kScbpLevelCount || !OutArraysPresent(r))
    return RunStatus::kBadRecord;
  data = BreakData{r.rows, r.row_count, r.column_count, r.fixed_count, r.changing_count};
  // The rows come from the least-squares pass, complete; a missing or
  // infinite value would spoil every sum of squares silently.
  const std::int64_t values = static_cast<std::int64_t>(r.row_count) * r.column_count;
  // The count is formed in 64 bits because 1,000,000 rows of 3,000 columns make 3,000,000,000
  // values, more than a 32-bit int holds. On this return data is already filled, but options is
  // untouched.
  if (!std::all_of(r.rows, r.rows + values, [](double v) { return std::isfinite(v); }))
    return RunStatus::kBadInput;
  options.max_breaks = r.max_breaks;
  options.trim = r.trim;
  options.eta = nuv::IsMissing(r.eta) || !std::isfinite(r.eta) ? 0.0 : r.eta;
  options.iteration_limit = r.limit20 > 0 ? r.limit20 : kDefaultIterationLimit;
  // The comparison is also false for NaN, so a missing tolerance becomes 0.0 just as a negative
  // one does.
  options.tolerance = r.tol1 > 0 ? r.tol1 : 0.0;
  for (int k = 0; k < kLevelCount; ++k) {
    options.ci_levels[static_cast<std::size_t>(k)] = r.ci_levels[k];
    options.test_levels[static_cast<std::size_t>(k)] = r.test_levels[k];
  }
  // The lower bound is 1 here but 0 in CreateProblem: a request for 0 threads yields no thread
  // objects, yet the analysis runs on one worker. A request for 1000 gives 256 in both places.
  options.threads = std::clamp(r.threads, 1, kLargestThreadCount);
  ErrorOptions& e = options.errors;
  e.hac = r.hac != 0;
  e.het_regressors = r.het_regressors != 0;
  e.het_errors = r.het_errors != 0;
  e.het_q = r.het_q != 0;
  e.het_omega = r.het_omega != 0;
  e.threads = options.threads;
  qzehccme::HacOptions& hac = e.hac_options;
  hac.kernel = r.kernel;
  hac.bandwidth = r.bandwidth;
  hac.kernel_lower_bound = r.kernel_lb;
  hac.c = r.nw94_c;
  hac.gamma = r.ss_gamma;
  hac.rate = r.ss_rate;
  hac.constant = r.ss_constant;
  hac.integer_sample_size = r.ss_int != 0;
  hac.prewhitening = r.prewhitening != 0;
  // Fixed here rather than taken from the record, unlike the settings above.
  hac.adjust_df = false;
  return RunStatus::kOk;
}

// Expects a record that ReadProblem accepted and an analysis with status kOk. Entries for models
// that are not feasible are filled too, so no element in the written range keeps an old value.
void WriteResults(const BreakAnalysis& analysis, const BreakData& data, nuv::ScbpProblem& r) {
  const int m = r.max_breaks;
  const int p = data.p;
  const int q = data.q;
  // Width of the largest model, used as the stride for every l. With p = 1, q = 2 and m = 3, w is
  // 1 + 2 * 4 = 9 and a packed triangle has 45 entries.
  const int w = p + q * (m + 1);
  const std::size_t packed = static_cast<std::size_t>(w) * (w + 1) / 2;
  for (int l = 0; l <= m; ++l) {
    const BreakModel& model = analysis.models[static_cast<std::size_t>(l)];
    r.ssr[l] = model.feasible ? Out(model.ssr) : nuv::kOrdinaryMissing;
    r.bic[l] = model.feasible ? Out(model.bic) : nuv::kOrdinaryMissing;
    r.lwz[l] = model.feasible ? Out(model.lwz) : nuv::kOrdinaryMissing;
    r.dfe[l] = model.feasible ? model.dfe : 0;
    for (int j = 1; j <= m; ++j) {
      const bool has = model.feasible && j <= l;
      // Row l has m slots, of which the first l hold dates and the rest -1. With m = 3, the first
      // break of the two-break model goes to 2 * 3 + 1 - 1 = 6.
      r.break_dates[l * m + j - 1] = has ? model.ends[static_cast<std::size_t>(j) - 1] : -1;
      for (int k = 0; k < kLevelCount; ++k) {
        // Ordered by model, then level, then break. With m = 3, l = 2, k = 1 and j = 3 the index
        // is 24 + 3 + 2 = 29.
        const int at = 4 * l * m + k * m + j - 1;
        r.ci_lower[at] =
            has ? model.intervals[static_cast<std::size_t>(j) - 1][static_cast<std::size_t>(k)].lower : -1;
        r.ci_upper[at] =
            has ? model.intervals[static_cast<std::size_t>(j) - 1][static_cast<std::size_t>(k)].upper : -1;
      }
    }
    // Model l uses only the first c of the w slots: with p = 1 and q = 2, the one-break model
    // fills 5 of 9.
    const int c = p + q * (l + 1);
    char* status = r.param_status + static_cast<std::ptrdiff_t>(l) * w;
    double* estimates = r.estimates + static_cast<std::ptrdiff_t>(l) * w;
    double* errors = r.std_errors + static_cast<std::ptrdiff_t>(l) * w;
    double* covariance = r.covariances + static_cast<std::ptrdiff_t>(l) * static_cast<std::ptrdiff_t>(packed);
    // Cleared first because the loop below skips infeasible models, failed covariances and rows
    // from c on; those entries stay 0.0.
    std::fill(covariance, covariance + packed, 0.0);
    for (int i = 0; i < w; ++i) {
      // The tests before the lookup matter: kept is consulted only for a feasible model and an
      // index below c.
      const bool estimated = model.feasible && i < c && model.fit.kept[static_cast<std::size_t>(i)] != 0;
      status[i] = estimated ? '1' : '0';
      estimates[i] = estimated ? model.fit.estimates[static_cast<std::size_t>(i)] : 0.0;
      // A negative variance makes the square root NaN, which Out turns into a missing value.
      errors[i] = estimated && model.covariance_ok ? Out(std::sqrt(model.covariance(i, i)))
                                                   : nuv::kOrdinaryMissing;
      if (!model.feasible || !model.covariance_ok || i >= c) continue;
      // Lower triangle packed by rows: element (2, 1) lands at 2 * 3 / 2 + 1 = 4.
      for (int j = 0; j <= i; ++j) covariance[i * (i + 1) / 2 + j] = Out(model.covariance(i, j));
    }
  }
  // There is no test against zero breaks, so l starts at 1 and is stored at l - 1; level 3 of l =
  // 2 goes to supf_cv[7].
  for (int l = 1; l <= m; ++l) {
    const TestResult& t = analysis.supf[static_cast<std::size_t>(l) - 1];
    r.supf_stat[l - 1] = Out(t.statistic);
    r.supf_prob[l - 1] = Out(t.p_value);
    for (int k = 0; k < kLevelCount; ++k)
      r.supf_cv[(l - 1) * 4 + k] = Out(t.critical[static_cast<std::size_t>(k)]);
  }
  r.udmax_stat[0] = Out(analysis.udmax.statistic);
  r.udmax_prob[0] = Out(analysis.udmax.p_value);
  for (int k = 0; k < kLevelCount; ++k) {
    r.udmax_cv[k] = Out(analysis.udmax.critical[static_cast<std::size_t>(k)]);
    // The weighted statistic itself differs by level, so each level has its own result and only
    // its first critical value is used; udmax has one statistic with a critical value per level.
    const TestResult& wd = analysis.wdmax[static_cast<std::size_t>(k)];
    r.wdmax_stat[k] = Out(wd.statistic);
    r.wdmax_prob[k] = Out(wd.p_value);
    r.wdmax_cv[k] = Out(wd.critical[0]);
  }
  // Unlike supf, this runs from l = 0 and has m + 1 entries, so l is the index without a shift.
  for (int l = 0; l <= m; ++l) {
    const TestResult& t = analysis.sequential[static_cast<std::size_t>(l)];
    r.seqf_stat[l] = Out(t.statistic);
    r.seqf_prob[l] = Out(t.p_value);
    r.seq_break[l] = analysis.sequential_break[static_cast<std::size_t>(l)];
    for (int k = 0; k < kLevelCount; ++k) r.seqf_cv[4 * l + k] = Out(t.critical[static_cast<std::size_t>(k)]);
  }
}

// Results are written only after a successful analysis; on any other status the out arrays are
// left as the caller passed them.
RunStatus RunProblem(nuv::ScbpProblem& record) {
  BreakData data;
  BreakOptions options;
  const RunStatus read = ReadProblem(record, data, options);
  if (read != RunStatus::kOk) return read;
  const BreakAnalysis analysis = AnalyseBreaks(data, options);
  // The two enums are mapped case by case, so their numeric values need not agree; RunStatus
  // values are what the module receives.
  switch (analysis.status) {
    case AnalysisStatus::kOk:
      break;
    case AnalysisStatus::kBadInput:
      return RunStatus::kBadInput;
    case AnalysisStatus::kTooLarge:
      return RunStatus::kTooLarge;
    case AnalysisStatus::kTooFewRows:
      return RunStatus::kTooFewRows;
  }
  WriteResults(analysis, data, record);
  return RunStatus::kOk;
}

// The caller owns the new object and must free it through its release routine, which casts back to
// Extension before deleting.
nuv::ExtensionObject* MakeExtension() {
  auto* extension = new Extension{};
  extension->object.release = &ReleaseExtension;
  extension->object.create_problem = &CreateProblem;
  return reinterpret_cast<nuv::ExtensionObject*>(&extension->object);
}

}  // namespace nuvhost::qzescbp

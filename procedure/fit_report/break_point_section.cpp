/*
 * Takes a fitted model's design rows, hands them with the BP= settings to the host extension in
 * one ScbpProblem record, and writes the results as tables. WriteBreakPointSection drives it:
 * settings, then rows and column split, then a cut of M, then the result arrays, whose sizes
 * depend on all of these. RunAndReport then runs the extension through ScbpRun, turns break
 * positions back into observation numbers and calls the table writers. The record only points at
 * vectors held by WriteBreakPointSection, so these must keep their size and outlive the run.
 */
#include "procedure/fit_report/break_point_section.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "estimation/series_test_passes.h"
#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/kernel.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "module/sizes.h"
#include "procedure/run_state.h"
#include "procedure/settings/lag_lists.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

// Attach copies these into both the confidence levels and the test levels, so the intervals and
// the critical values share one set.
constexpr double kLevels[nuv::kScbpLevelCount] = {0.1, 0.05, 0.025, 0.01};
constexpr std::int32_t kIterationLimit = 20;
constexpr double kTolerance = 1e-12;
constexpr std::int64_t kBlockSize = 1024000;
constexpr std::int32_t kThreadNameWidth = 8;

// Zero-fills the array to `count` entries and returns its storage for the record. The pointer
// holds only until the vector is next resized or assigned.
template <typename T>
T* Sized(std::vector<T>& array, std::int64_t count) {
  array.assign(sizes::Count(count), T{});
  return array.data();
}

// The extension, its problem object and the per-thread objects of one run,
// released in reverse order however the section ends.
class ScbpRun {
 public:
  explicit ScbpRun(nuv::ScbpProblem& problem) : problem_(problem) {}
  ~ScbpRun() { Release(); }
  // A copy would put two objects in charge of the same record and its host objects.
  ScbpRun(const ScbpRun&) = delete;
  ScbpRun& operator=(const ScbpRun&) = delete;

  // Loads and creates; false (message 560 to write) when either fails.
  bool Start() {
    // Each pointer goes into the record as soon as it is obtained, so that after a failure
    // part-way Release finds exactly what was made.
    problem_.extension_object = LoadHostExtension("qzescbp");
    if (problem_.extension_object == nullptr) return false;
    auto* entry = reinterpret_cast<nuv::ScbpExtensionEntry*>(problem_.extension_object);
    if (entry->create_problem == nullptr) return false;
    auto* object = entry->create_problem(&problem_);
    problem_.problem_object = object;
    if (object == nullptr) return false;
    problem_.thread_objects = object->thread_objects;
    // The extension may make fewer per-thread objects than `threads` asks
    // for: its own count says how many entries the table has.
    thread_object_count_ = object->thread_objects != nullptr ? std::max(object->thread_count, 0) : 0;
    return true;
  }

  // Call only after Start returned true: the problem object is used without a null test. A nonzero
  // result means the extension failed.
  int Run() {
    auto* object = static_cast<nuv::ScbpProblemObject*>(problem_.problem_object);
    return object->run(object, &problem_, object->thread_objects);
  }

  // Releases everything; the first nonzero result of a per-thread release,
  // for the caller to report after the clean-up.
  int Release() {
    // Per-thread objects go first, then the problem object that supplied their table, then the
    // extension itself. Pointers are cleared on the way, so a second call, such as the
    // destructor's after an explicit Release, does nothing and returns 0.
    int failure = 0;
    if (problem_.thread_objects != nullptr) {
      auto** threads = static_cast<nuv::ScbpThreadObject**>(problem_.thread_objects);
      for (std::int32_t t = 0; t < thread_object_count_; ++t) {
        nuv::ScbpThreadObject* thread = threads[t];
        if (thread == nullptr || thread->release == nullptr) continue;
        const int result = thread->release(thread);
        // The loop goes on after a failure so that the remaining objects are still released; with
        // results 0, 5, 7 the caller gets 5.
        if (result != 0 && failure == 0) failure = result;
      }
      problem_.thread_objects = nullptr;
      thread_object_count_ = 0;
    }
    if (problem_.problem_object != nullptr) {
      auto* object = static_cast<nuv::ScbpProblemObject*>(problem_.problem_object);
      problem_.problem_object = nullptr;
      if (object->release != nullptr) object->release(object);
    }
    if (problem_.extension_object != nullptr) {
      nuv::ExtensionObject* extension = problem_.extension_object;
      problem_.extension_object = nullptr;
      if (extension->release != nullptr) extension->release(extension);
    }
    return failure;
  }

 private:
  nuv::ScbpProblem& problem_;
  std::int32_t thread_object_count_ = 0;
};

// One missing or non-finite value rejects the row. FillScbpRows and CompleteRowObservations must
// both use this test, or the positions the extension returns would map to the wrong observations.
bool CompleteRow(std::span<const double> row) {
  return std::all_of(row.begin(), row.end(), [](double v) { return std::isfinite(v) && !nuv::IsMissing(v); });
}

// Runs the extension and writes the tables; returns the status of a failed
// per-thread release (0 when there was none).
[[nodiscard]] int RunAndReport(StepRunState& step_run, const FitStatistics& statistics,
                               ModelRunState& model_run, nuv::ScbpProblem& problem,
                               std::span<const std::int32_t> observations) {
  // The explicit Release calls below exist to return the status, which the destructor would drop;
  // the destructor covers any other way out.
  ScbpRun extension(problem);
  if (!extension.Start()) {
    IssueMessage(messages::kNotComputable);
    return extension.Release();
  }
  if (extension.Run() != 0) {
    IssueMessage(messages::kExtensionFailed);
    return extension.Release();
  }
  // This must run once, and before the writers: they read the dates from the record, and a second
  // pass would map numbers already mapped.
  RenumberBreakDates(problem, observations);
  // The group is opened only after a successful run, so that a failure
  // leaves no empty group behind.
  void* group = OpenOutputGroup(step_run.manager, "TestingForSCBP",
                                CatalogueOutputText(messages::kBreakPointGroupLabel));
  WriteBreakFitSummary(step_run.manager, problem);
  WriteBreakTests(step_run.manager, problem);
  const BreakModelChoice choice = ChooseBreakModels(problem);
  if (choice.no_sequential_stop) IssueMessage(messages::kNoSequentialStop);
  BreakEstimatesInput rows;
  // The rows are copied so that the error degrees of freedom can be set without changing the
  // model's own; without stored rows the default input is used.
  if (model_run.break_point_rows != nullptr) rows = *model_run.break_point_rows;
  rows.ols_error_df = statistics.error_df;
  WriteBreakEstimates(step_run.manager, problem, rows, choice);
  // The tables are already written here, and the group is closed even if a per-thread release
  // failed.
  const int failure = extension.Release();
  if (group != nullptr) CloseOutputGroup(group);
  return failure;
}

}  // namespace

// Call after FillScbpSettings, FillScbpRows and any cut of max_breaks: the sizes come from those
// fields, and a later change to them would no longer match the arrays.
void ScbpResultArrays::Attach(nuv::ScbpProblem& problem) {
  const std::int64_t m = problem.max_breaks;
  // The width of the largest model: p fixed columns once and q changing ones for each of m + 1
  // regimes. With m = 2, p = 1 and q = 2 this is 1 + 2 * 3 = 7. The 64-bit types keep the products
  // below from being computed in 32 bits.
  const std::int64_t w = problem.fixed_count + problem.changing_count * (m + 1);
  const std::int64_t levels = nuv::kScbpLevelCount;
  ci_levels.assign(std::begin(kLevels), std::end(kLevels));
  test_levels.assign(std::begin(kLevels), std::end(kLevels));
  problem.ci_levels = ci_levels.data();
  problem.ci_level_count = nuv::kScbpLevelCount;
  problem.test_levels = test_levels.data();
  problem.test_level_count = nuv::kScbpLevelCount;
  problem.ssr = Sized(ssr, m + 1);
  problem.bic = Sized(bic, m + 1);
  problem.lwz = Sized(lwz, m + 1);
  // Room for m dates in each of the m + 1 models with 0 to m breaks; the bounds below repeat this
  // for each level. RenumberBreakDates walks the same extents, so change them together.
  problem.break_dates = Sized(break_dates, m * (m + 1));
  problem.ci_lower = Sized(ci_lower, levels * m * (m + 1));
  problem.ci_upper = Sized(ci_upper, levels * m * (m + 1));
  problem.seq_break = Sized(seq_break, m + 1);
  problem.dfe = Sized(dfe, m + 1);
  problem.param_status = Sized(param_status, (m + 1) * w);
  problem.estimates = Sized(estimates, (m + 1) * w);
  // Each model gets a packed triangle of w(w + 1) / 2 entries; m = 2 and w = 7 give 3 * 28 = 84.
  problem.covariances = Sized(covariances, (m + 1) * w * (w + 1) / 2);
  problem.std_errors = Sized(std_errors, (m + 1) * w);
  problem.supf_stat = Sized(supf_stat, m);
  problem.supf_prob = Sized(supf_prob, m);
  problem.supf_cv = Sized(supf_cv, levels * m);
  problem.udmax_stat = Sized(udmax_stat, 1);
  problem.udmax_prob = Sized(udmax_prob, 1);
  problem.udmax_cv = Sized(udmax_cv, levels);
  problem.wdmax_stat = Sized(wdmax_stat, levels);
  problem.wdmax_prob = Sized(wdmax_prob, levels);
  problem.wdmax_cv = Sized(wdmax_cv, levels);
  problem.seqf_stat = Sized(seqf_stat, m + 1);
  problem.seqf_prob = Sized(seqf_prob, m + 1);
  problem.seqf_cv = Sized(seqf_cv, levels * (m + 1));
  // Thread name i: "Voz " and the number, zero-terminated, in 8 bytes.
  char* names = Sized(thread_names, std::int64_t{problem.threads} * kThreadNameWidth);
  for (std::int32_t t = 0; t < problem.threads; ++t) {
    FormatThreadName(t, names + static_cast<std::ptrdiff_t>(t) * kThreadNameWidth);
  }
  problem.thread_names = names;
  problem.thread_name_width = kThreadNameWidth;
}

// Sets only the fields listed, so the caller zeroes the record first. max_breaks is the requested
// M, which may still be cut once the row count is known.
void FillScbpSettings(const ModelSettings& settings, const ModelFlags& flags, nuv::ScbpProblem& problem) {
  problem.max_breaks = settings.bp_m;
  problem.trim = settings.bp_eps;
  problem.eta = settings.bp_eta;
  problem.limit20 = kIterationLimit;
  problem.tol1 = kTolerance;
  problem.print_choice = settings.bp_printest;
  problem.seq_alpha = settings.bp_seq_level;
  problem.tol2 = kTolerance;
  problem.hac = flags.bp_hac;
  problem.prewhitening = flags.bp_prewhitening;
  problem.het_regressors = flags.bp_hr;
  problem.het_errors = flags.bp_he;
  problem.het_q = flags.bp_hq;
  problem.het_omega = flags.bp_ho;
  problem.kernel = static_cast<std::int32_t>(settings.bp_hac_kernel);
  problem.kernel_lb = settings.bp_kernel_lb;
  problem.bandwidth = settings.bp_bandwidth;
  problem.nw94_c = settings.bp_c;
  problem.ss_gamma = settings.bp_gamma;
  problem.ss_rate = settings.bp_rate;
  problem.ss_constant = settings.bp_constant;
  problem.ss_int = flags.bp_samplesize_int;
  // At least one thread, so a setting of 0 becomes 1; Attach sizes the thread names from this
  // value.
  problem.threads = std::max(settings.bp_threads, 1);
  problem.block_size = kBlockSize;
  problem.flag1 = 1;
}

bool FillScbpRows(std::span<const double> design_rows, std::int32_t design_columns, bool drop_intercept,
                  std::int32_t fixed_count, std::vector<double>& rows, nuv::ScbpProblem& problem) {
  const std::size_t width = sizes::Count(design_columns);
  const std::size_t first = drop_intercept ? 1 : 0;
  rows.clear();
  std::int32_t kept = 0;
  // A width of zero skips the loop, which would otherwise never advance, and an incomplete stretch
  // at the end is not read.
  for (std::size_t at = 0; width > 0 && at + width <= design_rows.size(); at += width) {
    const std::span<const double> row = design_rows.subspan(at, width);
    if (!CompleteRow(row)) continue;
    rows.insert(rows.end(), row.begin() + static_cast<std::ptrdiff_t>(first), row.end());
    ++kept;
  }
  // The pointer is taken after the last insert, since growing the vector may move its storage; the
  // caller must not change `rows` while the record is in use.
  problem.rows = rows.data();
  problem.row_count = kept;
  problem.column_count = design_columns - static_cast<std::int32_t>(first);
  problem.fixed_count = fixed_count;
  // The 1 is the response column. Five design columns with the intercept kept and one fixed leave
  // 5 - 1 - 1 = 3 changing; with the intercept dropped, 4 - 1 - 1 = 2.
  problem.changing_count = problem.column_count - fixed_count - 1;
  problem.intercept_changes = !drop_intercept && fixed_count == 0 ? 1 : 0;
  return problem.changing_count > 0;
}

std::vector<std::int32_t> CompleteRowObservations(std::span<const double> design_rows,
                                                  std::int32_t design_columns) {
  const std::size_t width = sizes::Count(design_columns);
  std::vector<std::int32_t> observations;
  std::int32_t number = 0;
  for (std::size_t at = 0; width > 0 && at + width <= design_rows.size(); at += width) {
    // Counts incomplete rows too: if the second of four rows is incomplete, the result is 1, 3, 4.
    ++number;
    if (CompleteRow(design_rows.subspan(at, width))) observations.push_back(number);
  }
  return observations;
}

// For 100 rows, trim 0.25 and 2 changing columns, the shortest regime is max(25, 3) = 25 rows,
// giving 100 / 25 - 1 = 3 breaks. The result can be 0 or less when the rows do not allow even one
// break.
std::int32_t LargestFeasibleBreakCount(std::int32_t row_count, double trim, std::int32_t changing_count) {
  const auto trimmed = static_cast<std::int32_t>(std::floor(trim * row_count));
  const std::int32_t shortest = std::max(trimmed, changing_count + 1);
  return shortest > 0 ? row_count / shortest - 1 : 0;
}

void RenumberBreakDates(nuv::ScbpProblem& problem, std::span<const std::int32_t> observations) {
  if (observations.empty()) return;
  const auto last = static_cast<std::int32_t>(observations.size()) - 1;
  // A position p (0-based among complete rows) becomes the 0-based number
  // of its observation; a negative position (no date) stays as it is.
  const auto renumber = [&](std::int32_t& position) {
    // With observations 1, 3, 4, position 1 becomes 3 - 1 = 2. A position past the last complete
    // row is taken as that row, which keeps the index in range.
    if (position >= 0) position = observations[sizes::Count(std::min(position, last))] - 1;
  };
  const std::int64_t m = problem.max_breaks;
  for (std::int64_t k = 0; k < m * (m + 1); ++k) renumber(problem.break_dates[k]);
  for (std::int64_t k = 0; k < std::int64_t{nuv::kScbpLevelCount} * m * (m + 1); ++k) {
    renumber(problem.ci_lower[k]);
    renumber(problem.ci_upper[k]);
  }
  for (std::int64_t k = 0; k <= m; ++k) renumber(problem.seq_break[k]);
}

void WriteBreakPointSection(StepRunState& step_run, const FitStatistics& statistics,
                            ModelRunState& model_run) {
  const SeriesPassSource* source = model_run.series_pass_source;
  if (source == nullptr || source->model == nullptr || source->rows == nullptr) {
    IssueMessage(messages::kRowsNotKept);
    return;
  }
  std::vector<double> design;
  CollectDesignRows(*source, DesignRowLayout::kDesign, design);
  const std::int32_t e = source->model->design_columns;
  const bool drop_intercept = model_run.report.noint || model_run.report.center;
  // The response is the last of the e columns, hence the start at e - 1 and the step of e. This
  // must come before FillScbpRows copies the rows.
  if (model_run.report.center) {
    // CENTER fits the centred response without an intercept.
    for (std::size_t at = sizes::Count(e - 1); at < design.size(); at += sizes::Count(e))
      design[at] -= source->response_mean;
  }

  nuv::ScbpProblem problem;
  // Cleared so that fields not set below are zero and Release sees null for host objects that were
  // never made.
  std::memset(&problem, 0, sizeof problem);
  FillScbpSettings(model_run.settings, model_run.flags, problem);
  std::vector<double> rows;
  if (!FillScbpRows(design, e, drop_intercept, model_run.settings.bp_p, rows, problem)) {
    IssueMessage(messages::kNotComputable);
    return;
  }
  // More breaks than the rows allow would leave models without dates and
  // the UDmax and WDmax tests without their maximum: M is cut to the most
  // the rows allow (the extension itself refuses a sample too short for one).
  const std::int32_t largest = LargestFeasibleBreakCount(problem.row_count, problem.trim,
                                                         problem.changing_count);
  if (largest >= 1 && problem.max_breaks > largest) {
    // The message needs the requested M, so it is issued before the field is overwritten.
    IssueMessage(messages::kBreakCountReduced, problem.max_breaks, problem.row_count, largest);
    problem.max_breaks = largest;
  }
  // Built from the same `design` as the kept rows, so entry k belongs to row k of the record.
  const std::vector<std::int32_t> observations = CompleteRowObservations(design, e);
  ScbpResultArrays arrays;
  arrays.Attach(problem);
  const int release_failure = RunAndReport(step_run, statistics, model_run, problem, observations);
  std::memset(&problem, 0, sizeof problem);
  if (release_failure != 0) {
    HostStatusMessage(release_failure);
    // The arrays must be gone before the step ends.
    arrays = ScbpResultArrays{};
    rows = std::vector<double>{};
    design = std::vector<double>{};
    EndStep(completion::kHostOperation);
  }
}

}  // namespace kestrel

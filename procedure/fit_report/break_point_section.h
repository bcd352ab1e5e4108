#pragma once
// The structural-change break-point tests of BP= in the fit summary of a
// model's least-squares fit: the model's complete rows and BP= settings go
// to the host's break-point extension "qzescbp" in one ScbpProblem record,
// and its results come out as the tables of tables/break_point_tables.h in
// the output group "TestingForSCBP".
#include <cstdint>
#include <span>
#include <vector>

#include "interface/scbp_problem.h"
#include "tables/break_point_tables.h"

namespace kestrel {

struct StepRunState;
struct ModelRunState;
struct ModelSettings;
struct ModelFlags;
struct FitStatistics;

// The out arrays of one problem, sized for M breaks, q changing and p fixed
// columns, and pointed to by the record.
struct ScbpResultArrays {
  std::vector<double> ci_levels, test_levels;
  std::vector<double> ssr, bic, lwz;
  std::vector<std::int32_t> break_dates, ci_lower, ci_upper, seq_break, dfe;
  std::vector<char> param_status;
  std::vector<double> estimates, covariances, std_errors;
  std::vector<double> supf_stat, supf_prob, supf_cv;
  std::vector<double> udmax_stat, udmax_prob, udmax_cv;
  std::vector<double> wdmax_stat, wdmax_prob, wdmax_cv;
  std::vector<double> seqf_stat, seqf_prob, seqf_cv;
  std::vector<char> thread_names;

  // Sizes every array from the record's max_breaks, fixed_count,
  // changing_count and threads, and points the record at them.
  void Attach(nuv::ScbpProblem& problem);
};

// The BP= settings of the model in the record (the constants included);
// rows and sizes are left to FillScbpRows.
void FillScbpSettings(const ModelSettings& settings, const ModelFlags& flags, nuv::ScbpProblem& problem);

// Keeps the complete rows of `design_rows` (rows of `design_columns`
// values: intercept, regressors, response), without the intercept column
// when `drop_intercept`, in `rows`, and sets the record's rows, counts and
// column split (p = fixed_count given, q the rest). Returns false when no
// column is left to change at the breaks.
bool FillScbpRows(std::span<const double> design_rows, std::int32_t design_columns, bool drop_intercept,
                  std::int32_t fixed_count, std::vector<double>& rows, nuv::ScbpProblem& problem);

// The observation number (1-based, in the model's rows as CHOW= and PCHOW=
// count them) of each complete row of `design_rows`, in order: the
// extension numbers break dates among the complete rows only.
std::vector<std::int32_t> CompleteRowObservations(std::span<const double> design_rows,
                                                  std::int32_t design_columns);

// The most breaks `row_count` rows allow when every regime must hold at
// least max(trunc(trim n), changing + 1) rows (the extension's minimum
// regime length): n / h - 1.
std::int32_t LargestFeasibleBreakCount(std::int32_t row_count, double trim, std::int32_t changing_count);

// Rewrites the extension's break dates, their interval bounds and the
// sequential tests' new breaks (0-based positions among the complete rows)
// as 0-based observation numbers, through `observations`.
void RenumberBreakDates(nuv::ScbpProblem& problem, std::span<const std::int32_t> observations);

// Runs the section for the current model (first fit summary, BP= given),
// whose published fit statistics are `statistics`; ends the step with 1020
// when a per-thread object cannot be released.
void WriteBreakPointSection(StepRunState& step_run, const FitStatistics& statistics,
                            ModelRunState& model_run);

}  // namespace kestrel

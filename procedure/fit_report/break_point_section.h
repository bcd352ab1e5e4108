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

struct RunState;
struct ModelSettings;
struct ModelFlags;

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

// Runs the section for the current model (first fit summary, BP= given);
// ends the step with 1020 when a per-thread object cannot be released.
void WriteBreakPointSection(RunState& run);

}  // namespace kestrel

#pragma once
// The parameter-estimates table of a least-squares fit, written the same
// way by both procedures.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "design/name_hash.h"
#include "tables/parameter_estimates_input.h"

namespace kestrel {

struct ModelRunState;

struct StepRunState;
struct OlsFit;
struct FitStatistics;

// Name buffers over copies of the column names, alive while the tables are
// written (the tables keep pointers into them).
struct ParameterNameTexts {
  explicit ParameterNameTexts(std::span<const std::string> names);
  ParameterNameTexts(const ParameterNameTexts&) = delete;
  ParameterNameTexts& operator=(const ParameterNameTexts&) = delete;
  std::int32_t Longest() const;

  std::vector<std::string> texts;
  std::vector<NameBuffer> buffers;
};

// What KESTREL adds to the rows: its regressor entries (with their CLASS
// levels) and the CLASS variables of the BY group. MERLIN passes none.
struct OlsEstimateRows {
  std::span<const RegressorRowInput> regressors;
  std::span<const ClassColumnInput> class_columns;
  std::int32_t longest_regressor_name = 0;
  // KESTREL's RESTRICT equations: the label of each restriction row of the
  // fit (none without restrictions).
  std::span<const std::string> restriction_labels;
  // The column status shown, with the marks of the dependence equations;
  // empty: the fit's own.
  std::span<const char> column_status;
};

// The least-squares parameter estimates of `ols`, for a fit whose
// statistics are `statistics`: the kept fit's (fitted_model.statistics),
// or one the report derives from it.
void WriteOlsParameterEstimates(StepRunState& step_run, ModelRunState& model_run,
                                const FitStatistics& statistics, const OlsFit& ols,
                                const ParameterNameTexts& names, const OlsEstimateRows& rows);

// When the sweep left a regressor column out as a linear combination of
// the others, says so in the log (message 328/72); the output says it with
// the dependence equations of the fit summary. Returns whether a column was
// left out.
bool ReportColumnsLeftOut(const ModelRunState& run, const OlsFit& ols);

}  // namespace kestrel

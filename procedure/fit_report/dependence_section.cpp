/*
 * Describes a least-squares fit's columns for the dependence equations, publishes that description
 * on the run through a scope object, and writes the equations for whatever is published at the
 * time.
 */
#include "procedure/fit_report/dependence_section.h"

#include <vector>

#include "estimation/ols_pass.h"
#include "procedure/run_state.h"

namespace kestrel {

DependenceColumns LeastSquaresDependenceColumns(const OlsFit& ols, std::span<const std::string> names,
                                                std::span<char> status, bool no_intercept) {
  DependenceColumns columns;
  // `swept` holds the cross products of the design columns alone, as the
  // sweep left them (a robust covariance replaces only `matrix`).
  columns.swept = ols.swept;
  columns.corrected_ss = ols.corrected_ss;
  columns.names = names;
  columns.status = status;
  // Without an intercept the range starts at column 1, passing over the intercept column.
  columns.first = no_intercept ? 1 : 0;
  columns.end = static_cast<std::int32_t>(ols.parameters.size());
  return columns;
}

// The previous pointer is kept and put back, so scopes can nest; `columns` is not copied and must
// outlive the scope.
DependenceColumnsScope::DependenceColumnsScope(ModelRunState& run, DependenceColumns& columns)
    : run_(run), saved_(run.dependence_columns) {
  run_.dependence_columns = &columns;
}

DependenceColumnsScope::~DependenceColumnsScope() { run_.dependence_columns = saved_; }

void WriteDependenceSection(nuv::OutputManager* manager, const ModelRunState& model_run) {
  if (model_run.dependence_columns == nullptr) return;
  const DependenceColumns& columns = *model_run.dependence_columns;
  const std::vector<DependenceEquation> equations = FindDependenceEquations(columns);
  WriteDependenceEquations(manager, columns, equations);
}

}  // namespace kestrel

#pragma once
// The dependence equations of a model's least-squares fit: the last section
// of its first fit summary. The writer of the least-squares results shows
// the fit's columns to the summary while it is written, with its own copy
// of the column status; the equations mark the columns they name 'B' in
// that copy, and the parameter-estimates table written next shows it.
#include <span>
#include <string>

#include "tables/dependence_equations.h"

namespace kestrel {

struct OlsFit;
struct RunState;
struct StepRunState;
struct ModelRunState;

// The columns of a least-squares fit (`names`: one per design column);
// `status` is the caller's copy of the fit's column status.
DependenceColumns LeastSquaresDependenceColumns(const OlsFit& ols, std::span<const std::string> names,
                                                std::span<char> status, bool no_intercept);

// Shows `columns` to the fit summaries written while the scope lives.
class DependenceColumnsScope {
 public:
  DependenceColumnsScope(ModelRunState& run, DependenceColumns& columns);
  ~DependenceColumnsScope();
  DependenceColumnsScope(const DependenceColumnsScope&) = delete;
  DependenceColumnsScope& operator=(const DependenceColumnsScope&) = delete;

 private:
  ModelRunState& run_;
  DependenceColumns* saved_;
};

// Writes the equations of the columns shown, and marks them.
void WriteDependenceSection(nuv::OutputManager* manager, const ModelRunState& model_run);

}  // namespace kestrel

#pragma once
// The iteration history (IterHistory: one row per iteration with the
// iteration number, the objective, the step halvings and the parameters)
// and the one-row convergence status (ConvergenceStatus: reason and status
// code) of the iterative estimations. The history's cells are bound to the
// memory of an IterationHistory record that the caller owns and updates
// before each row; the host copies the values at every row request.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "interface/output_delivery.h"

namespace kestrel {

// Where the parameter vector keeps the intercept.
enum class ParameterLayout : std::int32_t {
  // The intercept keeps its place (element 0) even without an intercept:
  // the Yule-Walker and Gauss-Newton vectors.
  kInterceptSlot = 0,
  // Without an intercept the vector starts with the first regressor: the
  // optimiser's vector.
  kWithoutInterceptSlot = 1,
};

// Status codes of the convergence status table (the table shows the code).
namespace convergence_status {
enum [[nodiscard]] Code : std::int32_t{
    kConverged = 0,
    kQuestionable = 1,
    kIterationLimit = 2,
    kFailed = 3,
};
}  // namespace convergence_status

struct IterationHistory {
  nuv::OutputManager* manager = nullptr;

  // Bound cells: the caller sets them before each WriteIterHistory call.
  // An iteration number of 0 or less starts a new table.
  std::int32_t iteration = 0;
  double objective = 0;
  std::int32_t halvings = 0;
  // The parameter vector; its columns are bound to these addresses, so the
  // vector must stay in place while the table is open.
  std::span<const double> parameters;
  // The two start-up values of a GARCH recursion estimated with STARTUP=.
  std::array<double, 2> startup_values{};

  // One name per parameter position (entry 0 the intercept), then, when
  // they are shown, the names of the two start-up values.
  std::span<const std::string_view> names;
  // Design columns and parameters, the response included: the parameters
  // are one fewer.
  std::int32_t column_count = 0;
  bool no_intercept = false;
  // Models with effects: names of regressor and HETERO variable records
  // that carry no parameter; a parameter of that name gets no column.
  std::span<const std::string_view> parameterless_names;
  bool startup_columns = false;  // GARCH part with STARTUP=

  // The open table and its bound-template object (null when none is open).
  void* table = nullptr;
  void* bound = nullptr;
};

// Adds a row of the bound cells; the first call of a run (iteration number
// 0 or less) creates the table, defines its columns and binds the template
// "fyn.kestrel.IterHistory" first. Output failures are reported and the
// call goes on.
void WriteIterHistory(IterationHistory& history, ParameterLayout layout);

// Ends the rows of the open table and publishes it; nothing when no table
// is open.
void CloseIterHistory(IterationHistory& history);

// Writes the one-row table ConvergenceStatus (template
// "fyn.kestrel.ConvergenceStatus") with the reason text object (from the
// catalogue) and the status code. `new_table` changes nothing: the table
// is always made anew. Returns the status of the publishing call.
[[nodiscard]] std::int32_t WriteConvergenceStatus(nuv::OutputManager* manager, void* reason_text,
                                                  std::int32_t status, bool new_table);

}  // namespace kestrel

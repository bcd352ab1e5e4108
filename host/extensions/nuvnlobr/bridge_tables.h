#pragma once
// The engine's own tables of one solved problem, delivered into the
// procedure's output (the group it holds open, normally OptimizationDetail):
// the options read, the problem, the start, the iteration history, the
// stop, the convergence status, the estimates with their gradients and
// bounds, the multipliers of the active constraints, the linear rows and
// the projected gradient. Which tables appear is the procedure's choice
// (named in the output-control record) or, when the NLOPTIONS statement
// gave a print request, that request's.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/extensions/nuvnlobr/bridge_evaluator.h"
#include "host/extensions/nuvnlobr/engine_options.h"
#include "host/extensions/nuvnlobr/ipopt_engine.h"
#include "interface/engine_bridge.h"

namespace nuvhost::nuvnlobr {

// The tables to write and the name each is delivered under.
using ChosenTable = std::pair<nuv::BridgeTable, std::string>;

// No table when the control record is missing, output is off or
// suppressed; with a print request, the tables of that request (the
// names the procedure set still name them); otherwise the tables whose
// name the procedure set.
std::vector<ChosenTable> ChooseEngineTables(const nuv::BridgeOutputControl* control,
                                            std::int32_t print_request);

// What the tables show besides the problem itself.
struct EngineReport {
  const EngineOptionSet* options = nullptr;
  bool callback_hessian = false;
  double convergence = 0;  // the GCONV criterion in force
  int iteration_limit = 0;
  int call_limit = 0;
  bool print_parameters = false;  // the iteration history shows the parameters
  std::vector<double> start;
  double start_objective = 0;
  std::vector<double> start_gradient;
  bool start_evaluated = false;
  const EngineOutcome* outcome = nullptr;
  bool solved = false;  // the result records hold a solution with its active list
  // The factors s of the parameters as the user sees them (x = s z for the
  // engine's z); null: 1. Every table shows the parameters, their
  // gradients and the projected gradient in the user's units.
  const double* display_scales = nullptr;
  // A parameter whose factor follows another's value; null: none.
  const nuv::BridgeDisplayLink* display_link = nullptr;
};

// The name of parameter i: the procedure's name when it gave one, else
// "X" and the number.
std::string EngineParameterName(const nuv::BridgeParameterName* names, int i);

// Delivers the chosen tables through the output manager of `control`.
// False when the output manager cannot be reached (nothing is written).
bool DeliverEngineTables(const nuv::BridgeOutputControl& control, const std::vector<ChosenTable>& tables,
                         BridgeEvaluator& evaluator, const nuv::BridgeParameterName* names,
                         const EngineReport& report);

}  // namespace nuvhost::nuvnlobr

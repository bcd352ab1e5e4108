#pragma once
// The options of one optimiser run as typed values, validated once before
// the run (ValidateOptions) and then copied into the context
// (ApplyOptions). The enums keep the numeric codes the context stores and
// the tables print.
#include <cfloat>
#include <cstdint>
#include <optional>
#include <string_view>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/context/termination.h"

namespace kestrel::optimizer {

// Technique and UpdateKind are the context's own (context_records.h): its
// settings store their numbers.

// The LSMETHOD$= code (1 to 8): carried for the tables and the drivers; the
// techniques' own line search does not depend on it.
enum class LineSearchMethod : std::int32_t { kFirst = 1, kDefault = 2, kLast = 8 };

// HessianStorage (the storage kinds) is the context's own (context_records.h).

struct OptimizerOptions {
  Technique technique = Technique::kQuasiNewton;
  UpdateKind update = UpdateKind::kBfgs;
  LineSearchMethod line_search = LineSearchMethod::kDefault;
  HessianStorage hessian_storage = HessianStorage::kPacked;
  bool maximize = false;
  bool hessian_at_start = false;  // quasi-Newton: start from the Hessian instead of a multiple of I
  bool keep_active_set = true;    // the active set with its multipliers (constraintMode 1)
  bool second_order_multipliers = false;
  // Quasi-Newton: a GCONV stop stands only where the Hessian at the point
  // agrees (stop_curvature.h); costs one Hessian a stop.
  bool confirm_stop_by_curvature = false;
  int print_level = 0;  // 0 prints nothing; 3 and above the result tables
  // The SQP technique's trace to the log whatever the print level (the
  // other printed tables keep to the print level).
  bool technique_trace = false;
  // The context's own limit unless the driver gives one; a non-positive
  // limit ends the run with -8.
  int max_iterations = StoppingRules{}.maxIter;
  int max_function_calls = 500;
  int min_iterations = -1;
  double max_time = DBL_MAX;  // seconds; non-positive ends the run with -9
  // ABSCONV in the user's terms (a maximised objective at or above it
  // stops the run); none: no such test (the root of the largest double,
  // with the sign of the direction of the optimisation).
  std::optional<double> absconv;
  double absfconv = 0.0;
  double fconv = kDefaultFConv;
  double fconv2 = 0.0;
  double absxconv = 0.0;
  double xconv = 0.0;
  double gconv = 0.001;
  double absgconv = 1e-8;
  double gconv2 = 0.0;
  double fsize = 0.0;
  double xsize = 0.0;
  double feasibility_tol = 1e-8;
  double singularity_tol = 1e-8;
  double step_factor = 1.0;  // DAMPSTEP: cap of the first trial step
  double restart_limit = kUnlimitedRestarts;
  double instep = kUnset;        // unset: the technique's own first step or radius
  double ls_precision = kUnset;  // unset: 0.4 for BFGS, 0.06 for DFP
  double initial_hessian_value = kUnset;
};

// What ValidateOptions found: kSuccess, or the termination the run would
// end with and the option at fault.
struct OptionsCheck {
  Termination termination = Termination::kSuccess;
  std::string_view option;  // the option's name, empty when all is well
  bool ok() const { return termination == Termination::kSuccess; }
};

// Checks the options against themselves and against a problem with
// (`hasNonlinear`) or without nonlinear constraints: an unknown technique,
// update kind, line-search code or Hessian storage, or a tolerance that is
// negative or not a number, is an internal inconsistency (the caller's
// decoding went wrong); the trust region with nonlinear constraints is
// kTechniqueUnsuitable. Limits are not checked here: a non-positive
// iteration, call or time limit is a result of the run (-8, -9).
OptionsCheck ValidateOptions(const OptimizerOptions& options, bool hasNonlinear);

// Copies validated options into the context's option fields.
void ApplyOptions(const OptimizerOptions& options, ProblemShape& shape, TechniqueSettings& settings,
                  StoppingRules& stopping);

}  // namespace kestrel::optimizer

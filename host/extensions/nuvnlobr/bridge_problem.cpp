/*
 * Holds the records and arrays of one bridge problem and keeps their pointers in step. The shape
 * is read from the options first; Size then allocates for it and relinks the records to the
 * arrays. Clear returns everything to an empty problem by way of the same Size call, so the links
 * are set from construction on.
 */
#include "host/extensions/nuvnlobr/bridge_problem.h"

namespace nuvhost::nuvnlobr {

namespace {

// Relative step of the Hessian by differences until the procedure sets one.
constexpr double kBridgeDifferenceTolerance = 1e-8;

}  // namespace

// A switch that is off leaves its counts at zero, whatever the options record holds there. The
// shape is filled in even when the result is false.
bool ReadProblemShape(const nuv::BridgeOptionsRecord& options, ProblemShape& shape) {
  shape = ProblemShape{};
  shape.parameters = options.parameter_count;
  if (options.linear_switch != 0) {
    shape.linear_rows = options.linear_rows;
    shape.linear_equalities = options.linear_equalities;
  }
  if (options.nonlinear_switch != 0) {
    shape.nonlinear = options.nonlinear_count;
    shape.nonlinear_equalities = options.nonlinear_equalities;
  }
  return shape.parameters >= 0 && shape.linear_rows >= 0 && shape.nonlinear >= 0 &&
         shape.linear_equalities >= 0 && shape.linear_equalities <= shape.linear_rows &&
         shape.nonlinear_equalities >= 0 && shape.nonlinear_equalities <= shape.nonlinear;
}

ProblemStorage::ProblemStorage() { Clear(); }

void ProblemStorage::Clear() {
  problem_ = {};
  user_ = {};
  result_ = {};
  settings_ = {};
  limits_ = {};
  evaluation_ = {};
  covariance_ = {};
  matrix_ = {};
  // Must follow the reset of settings_, which would wipe it.
  settings_.tolerance = kBridgeDifferenceTolerance;
  solved_ = false;
  Size(ProblemShape{});
}

void ProblemStorage::Size(const ProblemShape& shape) {
  shape_ = shape;
  const auto n = static_cast<std::size_t>(shape.parameters);
  gradient_.assign(n, 0.0);
  // With 3 parameters, 2 linear rows and 1 nonlinear constraint this is 2 * 3 + 3 = 9 long, and
  // the packed triangle below has 6 entries.
  result_vector_.assign(static_cast<std::size_t>(shape.result_length()), 0.0);
  solution_.assign(n, 0.0);
  packed_.assign(n * (n + 1) / 2, 0.0);
  nonlinear_values_.assign(static_cast<std::size_t>(shape.nonlinear), 0.0);
  active_.assign(static_cast<std::size_t>(shape.constraints()), nuv::kBridgeConstraintInactive);
  objective_cell_ = 0.0;
  user_.parameter_count = shape.parameters;
  result_.first_own_multiplier = shape.parameters;
  matrix_.entry_count = static_cast<std::int32_t>(packed_.size());
  // Comes after the assignments because they may move the arrays and leave the old pointers
  // dangling.
  Link();
}

void ProblemStorage::Link() {
  problem_.user = &user_;
  problem_.result = &result_;
  problem_.settings = &settings_;
  problem_.limits = &limits_;
  problem_.evaluation = &evaluation_;
  problem_.covariance = &covariance_;
  problem_.result_matrix = &matrix_;
  problem_.nonlinear_values = nonlinear_values_.data();
  user_.gradient = gradient_.data();
  result_.result_vector = result_vector_.data();
  evaluation_.solution = solution_.data();
  evaluation_.objective_cell = &objective_cell_;
  evaluation_.active_list = active_.data();
  // The covariance record shares the result record's vector, so both see the same solution and
  // multipliers.
  covariance_.result_vector = result_vector_.data();
  matrix_.packed = packed_.data();
}

}  // namespace nuvhost::nuvnlobr

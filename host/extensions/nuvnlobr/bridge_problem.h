#pragma once
// The records a bridge problem points to, owned by the bridge module: the
// problem record and the user, result, settings, limits, evaluation,
// covariance and matrix records it links, with the arrays they point to
// sized for one problem.
#include <cstdint>
#include <vector>

#include "interface/engine_bridge.h"

namespace nuvhost::nuvnlobr {

// Sizes of one problem as the options record describes it.
struct ProblemShape {
  int parameters = 0;
  int linear_rows = 0;
  int linear_equalities = 0;
  int nonlinear = 0;
  int nonlinear_equalities = 0;

  int constraints() const { return linear_rows + nonlinear; }
  // Length of the result vector: solution, row multipliers, bound multipliers.
  int result_length() const { return 2 * parameters + constraints(); }
};

// Reads the shape from the options record; false when a count is negative
// or the equalities outnumber their rows.
bool ReadProblemShape(const nuv::BridgeOptionsRecord& options, ProblemShape& shape);

class ProblemStorage {
 public:
  ProblemStorage();
  ProblemStorage(const ProblemStorage&) = delete;
  ProblemStorage& operator=(const ProblemStorage&) = delete;

  nuv::BridgeProblemRecord* record() { return &problem_; }
  const ProblemShape& shape() const { return shape_; }

  // Back to an empty problem: counters, results and the evaluation mode
  // cleared; the type codes the procedure hands over are forgotten.
  void Clear();
  // Sizes every array for `shape` and links it into the records.
  void Size(const ProblemShape& shape);
  // A run has left a solution the evaluation operation can use.
  void MarkSolved() { solved_ = true; }
  bool solved() const { return solved_; }

 private:
  void Link();

  nuv::BridgeProblemRecord problem_{};
  nuv::BridgeUserRecord user_{};
  nuv::BridgeResultRecord result_{};
  nuv::BridgeEvaluationSettings settings_{};
  nuv::BridgeLimits limits_{};
  nuv::BridgeEvaluationRecord evaluation_{};
  nuv::BridgeCovarianceSettings covariance_{};
  nuv::BridgeMatrixHolder matrix_{};
  ProblemShape shape_;
  std::vector<double> gradient_;
  std::vector<double> result_vector_;
  std::vector<double> solution_;
  std::vector<double> packed_;
  std::vector<double> nonlinear_values_;
  std::vector<std::int32_t> active_;
  double objective_cell_ = 0.0;
  bool solved_ = false;
};

}  // namespace nuvhost::nuvnlobr

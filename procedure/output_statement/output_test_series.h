#pragma once
// The OUTPUT statement's test series: BLUS residuals, recursive residuals
// with their variance factors, CUSUM and CUSUMSQ with their bounds. The
// model's estimation rows (the regression columns of the fit and the
// response, one row per row of the estimation span) are read where the fit
// kept them in memory, else gathered once. Before the OUTPUT pass one BLUS
// pass and one recursive-residual pass run over them; only BLUS, w and h
// are held per row. CUSUM and CUSUMSQ are running sums of w scaled by
// totals of the whole pass, so they and their bounds are formed as the
// OUTPUT pass reaches each row, with the additions of the recursive pass
// in the same order (the same values).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "diagnostics/recursive_residuals.h"
#include "interface/statements.h"

namespace kestrel {

struct RunState;
struct FittedModel;

class OutputTestSeries {
 public:
  // Runs the engine for the groups the statement asks for, with their
  // messages; a group that fails stays missing for the whole pass.
  // Returns true: a group that cannot be computed is said in the log.
  bool Prepare(RunState& run, const nuv::ParsedStatement& output, const FittedModel& fitted);
  bool Wanted() const { return wanted_; }
  // Copies the values of estimation row `index` into `row`; rows beyond the
  // estimation span get nothing (their elements stay missing). The OUTPUT
  // pass asks for the rows in order; another order costs a walk from the
  // first row.
  void Fill(std::int32_t index, std::span<double> row);

 private:
  // A per-row series the pass writes whole: taken without filling it first.
  class RowSeries {
   public:
    void Allocate(std::size_t size) {
      values_ = std::make_unique_for_overwrite<double[]>(size);
      size_ = size;
    }
    std::span<double> Span() const { return {values_.get(), size_}; }
    bool empty() const { return size_ == 0; }

   private:
    std::unique_ptr<double[]> values_;
    std::size_t size_ = 0;
  };
  bool RunRecursivePass(std::span<const double> rows, std::int32_t regressors, double tolerance,
                        bool variance_factors);
  // Running sums of w up to and including `index`, added as the recursive
  // pass added them.
  void AdvanceRunningSums(std::int32_t index);

  bool wanted_ = false;
  std::int32_t rows_ = 0;
  RowSeries blus_;
  RowSeries residuals_;         // w
  RowSeries variance_factors_;  // h, when RECPEV= is given
  RecursiveResidualSummary summary_;
  std::optional<CusumScaling> cusum_;
  std::optional<CusumSquaresScaling> squares_;
  std::int32_t next_index_ = 0;
  double running_sum_ = 0;
  double running_sum_square_ = 0;
  bool blus_active_ = false;
  bool recursive_active_ = false;  // RECRES and RECPEV
  bool cusum_active_ = false;      // CUSUM and its bounds
  bool squares_active_ = false;
};

}  // namespace kestrel

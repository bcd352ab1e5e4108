#pragma once
// The OUTPUT statement's test series: BLUS residuals, recursive residuals
// with their variance factors, CUSUM and CUSUMSQ with their bounds. The
// model's estimation rows (the regression columns of the fit and the
// response, one row per row of the estimation span) are gathered in memory
// once; the series test engine (kinds 8, 6 and 7) computes one record per
// row from them before the OUTPUT pass, which copies each row's record into
// its elements of the output row.
#include <cstdint>
#include <span>
#include <vector>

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
  // Copies the records of estimation row `index` into `row`; rows beyond
  // the estimation span get nothing (their elements stay missing).
  void Fill(std::int32_t index, std::span<double> row) const;

 private:
  bool wanted_ = false;
  std::int32_t rows_ = 0;
  std::vector<double> blus_;
  std::vector<double> recursive_;      // 5 per row
  std::vector<double> cusum_squares_;  // 3 per row
  bool blus_active_ = false;
  bool recursive_active_ = false;  // RECRES and RECPEV
  bool cusum_active_ = false;      // CUSUM and its bounds
  bool squares_active_ = false;
};

}  // namespace kestrel

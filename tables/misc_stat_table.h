#pragma once
// The MiscStat table of a model's least-squares fit: Durbin's h (or t) for
// a model with a lagged dependent variable (LAGDEP) and the Jarque-Bera
// normality test (NORMAL), one row each.
#include <cstdint>
#include <optional>

#include "interface/output_delivery.h"
#include "tables/test_outcome.h"

namespace kestrel {

// Durbin's statistic as the residual pass left it.
struct DurbinStatistic {
  double value = 0;           // missing when it could not be formed
  bool is_t = false;          // Durbin's t (no LAGDEP= variable, or h not computable)
  bool lagdep_named = false;  // LAGDEP= named a regressor of the model
  std::int32_t error_df = 0;  // of the least-squares fit
};

struct NormalityResult {
  TestOutcome outcome = TestOutcome::kNotRun;
  double statistic = 0;
  double pvalue = 0;
};

struct MiscStatInput {
  std::optional<DurbinStatistic> durbin;  // LAGDEP given
  NormalityResult normality;
};

// The smallest p-value the Durbin row shows.
inline constexpr double kSmallestDurbinPValue = 0.0001;

// Pr > h = 1 - Phi(|h|) for Durbin's h (LAGDEP= named the variable);
// otherwise Pr > t, half the two-sided t p-value on error_df - 2 degrees of
// freedom (missing without them); at least 0.0001, missing with the
// statistic.
double DurbinPValue(const DurbinStatistic& durbin);

// Writes the table when LAGDEP asks for the Durbin row or the normality
// test ran or failed (a failed test leaves its row out).
void WriteMiscStatTable(nuv::OutputManager* manager, const MiscStatInput& input);

}  // namespace kestrel

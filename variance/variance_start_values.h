#pragma once
// Start values of the variance parameters of a GARCH-family likelihood,
// from the mean squared error m of the preceding least-squares or
// Yule-Walker fit:
//
//   ARCH0            m (ln m for EGARCH); 1 when m <= 1.110223024625157e-11
//   other variance   1e-6 (ARCH, second set, GARCH, DELTA)
//   THETA, LAMBDA    the process's shape start (process_starts.h: THETA
//                    1e-6, LAMBDA 1)
//   TDFI (t)         0.01 (100 degrees of freedom)
//   STARTUP          m
//   HETERO           1e-6
//
// The regression and autoregressive coefficients keep the values of the
// preceding fit. An INITIAL= list of c values then replaces the first
// min(c, n) parameters. Under STARTUP=INITONE or INITTWO the values after
// the first n are the start-up values of the recursion: INITONE (or a list
// of exactly n + 1 values) sets both from value n, INITTWO with n + 2 or
// more sets them from values n and n + 1; a list with no value beyond the
// n parameters cannot give them, and the option is dropped (message
// 328/114 by the caller).
#include <array>
#include <cstdint>
#include <span>

#include "module/machine_constants.h"
#include "variance/processes/process_starts.h"
#include "variance/startup_form.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {

// A saved mean squared error at or below this counts as none.
inline constexpr double kSmallestStartMse = machine::kUnitRoundoffTimes1e5Decimal;
inline constexpr double kVarianceStart = kSmallCoefficientStart;
inline constexpr double kInverseDegreesStart = 0.01;
// A start value beyond this magnitude cannot be evaluated (328/102).
inline constexpr double kLargestStartValue = machine::kRootLargest;

struct StartValueRequest {
  double saved_mse = 0.0;
  std::span<const double> initial;  // the INITIAL= list (c values)
  StartupForm startup = StartupForm::kNone;
};

struct StartValueOutcome {
  // The two start-up values of the recursion; missing when not given.
  std::array<double, 2> startup_values{};
  bool startup_values_given = false;
  // STARTUP=INITONE/INITTWO asked for, but the list holds no value beyond
  // the parameters: the caller drops the option (328/114).
  bool startup_dropped = false;
  // Parameters taken from INITIAL= (min(c, n)), and the list values beyond
  // those that served nothing (neither parameter nor start-up value).
  int initial_used = 0;
  int initial_unused = 0;
  // The first position whose start value is beyond kLargestStartValue in
  // magnitude (or not a number), -1 when none.
  int unusable_position = -1;
};

// Writes the variance start values into `parameters` (n values, the
// regression and AR coefficients already in place), then the INITIAL=
// values. `missing` is the value a start-up value left unset takes.
StartValueOutcome SetVarianceStartValues(const VarianceModelShape& shape, const StartValueRequest& request,
                                         std::span<double> parameters, double missing);

}  // namespace kestrel::variance

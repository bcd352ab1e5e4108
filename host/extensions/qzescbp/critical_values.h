#pragma once
// Asymptotic null distributions of the break-point tests, from the table
// that tools/scbp_critical_values simulates (critical_value_table.inc names
// the command, the replications and each entry's Monte Carlo error).
//
// The table holds, for trimming eps in {0.05, 0.10, 0.15, 0.20, 0.25},
// q = 1 .. 10 changing regressors and k = 1 .. min(10, 1/eps - 1) breaks,
// quantiles of supF(k), of UDmax(M) and of WDmax(M) at the levels 0.10,
// 0.05, 0.025 and 0.01. Between tabulated probabilities the distribution
// function is interpolated linearly; beyond the 0.999 quantile its tail is
// continued exponentially through the last two quantiles. Any other eps or
// q, or more breaks, has no distribution here: the caller reports missing
// values rather than borrow a neighbouring one.
//
// The sequential test supF(l + 1 | l) has the limit G^(l + 1), G the
// distribution of supF(1) with the trimming of its segments (Bai and Perron
// 1998, proposition 9).
#include <array>

namespace nuvhost::qzescbp {

enum TableKind { kSupF, kUDmax, kWDmax };

inline constexpr int kTableProbabilityCount = 59;

struct TableEntry {
  TableKind kind;
  int trim;  // index into kTableTrims
  int q;
  int k;      // breaks (supF) or M (UDmax, WDmax)
  int level;  // WDmax: index into kTestLevels
  std::array<double, kTableProbabilityCount> quantile;
  std::array<double, kTableProbabilityCount> error;  // Monte Carlo standard error
};

inline constexpr double kTableTrims[] = {0.05, 0.10, 0.15, 0.20, 0.25};
inline constexpr double kTestLevels[] = {0.10, 0.05, 0.025, 0.01};

// Index of eps among kTableTrims, -1 when it is none of them.
int TrimIndex(double eps);

// The entry, or null.
const TableEntry* FindEntry(TableKind kind, int trim, int q, int k, int level);

// Distribution function and quantile of one entry.
double EntryCdf(const TableEntry& entry, double x);
double EntryQuantile(const TableEntry& entry, double probability);

// The tabulated probabilities (for the tests).
const double* TableProbabilities();

}  // namespace nuvhost::qzescbp

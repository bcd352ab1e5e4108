#pragma once
// The tables of the stationarity group of the first fit summary of a
// model: PhilPerron or PhilOul, ADF or EngleGranger, ERS, NgPerron and
// KPSS. The procedure runs the tests and hands their results over; these
// writers only lay them out. The caller opens and closes the group
// (OpenStationarityGroup / CloseOutputGroup).
#include <array>
#include <cstdint>
#include <span>

#include "interface/output_delivery.h"

namespace kestrel {

// One deterministic case (0 zero mean, 1 single mean, 2 trend) of a
// Phillips or ADF table: one row per lag, the statistics of lag j at
// stride j (2 for Phillips and Engle-Granger, 3 for ADF).
struct UnitRootCaseResults {
  std::int32_t deterministic_type = 0;
  std::span<const std::int32_t> lags;
  std::span<const double> statistics;
  std::span<const double> pvalues;
};

// PhilPerron (cases with Type, Rho, ProbRho, Tau, ProbTau) or, for a model
// with regressors, PhilOul (Lags, Rho, Tau of the one zero-mean case).
void WritePhillipsTable(nuv::OutputManager* manager, bool ouliaris,
                        std::span<const UnitRootCaseResults> cases);

// ADF (Rho, ProbRho, Tau, ProbTau, Fstat, ProbF; the zero-mean case shows
// F and its p-value as the special missing value ._) or, for a model with
// regressors, EngleGranger (Tau, ProbTau).
void WriteAdfTable(nuv::OutputManager* manager, bool engle_granger,
                   std::span<const UnitRootCaseResults> cases);

struct ErsCaseResults {
  std::int32_t deterministic_type = 1;
  bool computed = false;  // a case that failed has no row
  std::int32_t lag = 0;
  double variance = 0;
  double pt = 0;
  double pt_pvalue = 0;
  double dfgls = 0;
  double dfgls_pvalue = 0;
};
void WriteErsTable(nuv::OutputManager* manager, std::span<const ErsCaseResults> cases);

struct NgPerronCaseResults {
  std::int32_t deterministic_type = 1;
  bool computed = false;
  std::int32_t lag = 0;
  double variance = 0;
  // MZa, MSB, MZt, PT, MPT, DF-GLS t.
  std::array<double, 6> statistics{};
  std::array<double, 6> pvalues{};
};
void WriteNgPerronTable(nuv::OutputManager* manager, std::span<const NgPerronCaseResults> cases);

struct KpssRowResults {
  std::int32_t deterministic_type = 0;
  double eta = 0;
  std::int32_t lags = 0;  // the bandwidth the test used, 0 when eta is missing
  double pvalue = 0;
};

// How the KPSS lag truncation was asked for: the title shows it.
enum class KpssLagForm : std::int32_t { kSchwert = 1, kLag = 2, kAutomatic = 3 };

struct KpssTableInput {
  bool has_regressors = false;  // a test of the residuals: another label
  bool quadratic_spectral = false;
  KpssLagForm lag_form = KpssLagForm::kSchwert;
  std::int32_t option_value = 0;  // c of SCHW=c or LAG=c
  std::span<const KpssRowResults> rows;
};
void WriteKpssTable(nuv::OutputManager* manager, const KpssTableInput& input);

// The group "TestingForStationarity" with its label; null when it failed.
void* OpenStationarityGroup(nuv::OutputManager* manager);

}  // namespace kestrel

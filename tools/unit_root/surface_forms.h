#pragma once
// The six Dickey-Fuller response surfaces as fitting and evaluation see
// them: for each surface its regimes (sample-size ranges, clamps), for each
// regime its pieces (ranges of the clamped statistic, the shift that gives
// the evaluation variable u) and for each piece its functional form. A form
// is a ratio N(u, n) / D(u) with
//   N = sum over terms of multiplier(n) * (c_first u^first + ... + c_last u^last)
//   D = 1 + sum over powers k of d_k u^k (no denominator when empty),
// every coefficient block in the order of the terms, constant term first,
// then the denominator's coefficients: the layout of the coefficient tables.
#include <limits>
#include <string>
#include <vector>

namespace unitroot {

using SizeMultiplier = double (*)(double n);

struct FormTerm {
  int first_power = 0;
  int last_power = 0;
  SizeMultiplier multiplier = nullptr;
  const char* multiplier_name = "";
};

struct PieceForm {
  std::string name;
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
  bool lower_inclusive = true;
  bool upper_inclusive = true;
  double shift = 0.0;  // u = x + shift
  std::vector<FormTerm> numerator;
  std::vector<int> denominator_powers;

  int CoefficientCount() const;
  bool Contains(double x) const;
  double Evaluate(const std::vector<double>& coefficients, double x, double n) const;
};

struct Clamp {
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
};

struct SurfaceRegime {
  std::string name;
  int first_n = 0;
  int last_n = std::numeric_limits<int>::max();  // max(): and above
  bool per_n = false;                            // one coefficient row per n
  Clamp (*clamp)(int n) = nullptr;
  std::vector<PieceForm> pieces;
};

struct ResponseSurface {
  std::string name;       // e.g. DfTauPValueTrend
  std::string statistic;  // in the quantile file, e.g. tau.trend
  std::vector<SurfaceRegime> regimes;
};

// The six surfaces, in the order rho (zero mean, single mean, trend), tau
// (zero mean, single mean, trend).
const std::vector<ResponseSurface>& ResponseSurfaces();

// The regime covering n (null when none does), and the piece of a regime
// that a clamped statistic falls in (null when none does).
const SurfaceRegime* RegimeFor(const ResponseSurface& surface, int n);
const PieceForm* PieceFor(const SurfaceRegime& regime, double clamped);

}  // namespace unitroot

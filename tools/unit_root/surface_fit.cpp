#include "tools/unit_root/surface_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "tools/unit_root/least_squares.h"
#include "tools/unit_root/quantile_grid.h"

namespace unitroot {

namespace {

constexpr double kSimulatedWeight = 1.0;
constexpr double kSmallestTailShare = 0.1;
constexpr double kTailWeight = 0.05;
constexpr double kFarTailWeight = 0.01;
constexpr double kLargestTailScore = 6.0;  // tail extensions flatten past |z| = 6
constexpr int kTailPoints = 16;
constexpr int kTailSlopeSpan = 5;  // grid points that set the tail's slope
constexpr int kRationalIterations = 12;
constexpr double kValidationTolerance = 0.002;
constexpr int kValidationGrid = 400;

struct FitPoint {
  double x = 0.0;
  double z = 0.0;
  double n = 0.0;
  double weight = 1.0;
  bool simulated = true;
};

// Points where a rational form's denominator must stay positive although
// they carry no data: the whole clamped range of the piece.
constexpr int kGuardPoints = 200;
constexpr double kUnclampedReach = 0.5;  // beyond the data, where the clamp is open

// Least squares on normal scores, weighted towards the centre so that the
// errors that matter, those in probability, are what is minimised: the
// weight follows the normal density (dp = phi(z) dz), floored so that the
// tails still count.
double ProbabilityScaleWeight(double z) {
  return kSimulatedWeight * std::max(std::exp(-0.5 * z * z), kSmallestTailShare);
}

// The piece's range widened a little, so that neighbouring pieces agree at
// their common boundary.
bool NearPiece(const PieceForm& piece, double x, double margin) {
  return x >= piece.lower - margin && x <= piece.upper + margin;
}

// Points that carry the distribution's tail beyond the simulated quantiles
// to the clamp: the normal score continued along the tail's line, bent to
// grow only logarithmically past |z| = 6, so that the fitted form keeps
// rising (or falling) where no data constrain it.
void AddTail(std::vector<FitPoint>& points, const PieceForm& piece, const Clamp& clamp, double n, double x0,
             double z0, double slope, bool lower_tail, double margin) {
  if (!(slope > 0.0)) return;
  const double sign = lower_tail ? -1.0 : 1.0;
  const double bound = lower_tail ? clamp.lower : clamp.upper;
  // An open clamp: reach as far as the line's |z| = 2 kLargestTailScore.
  const double x_end = std::isfinite(bound) ? bound : x0 + (sign * 2.0 * kLargestTailScore - z0) / slope;
  if (lower_tail ? x_end >= x0 : x_end <= x0) return;
  for (int k = 1; k <= kTailPoints; ++k) {
    const double x = x0 + (x_end - x0) * k / kTailPoints;
    if (!NearPiece(piece, x, margin)) continue;
    const double line = std::fabs(z0 + slope * (x - x0));
    const bool far = line > kLargestTailScore;
    const double z = far ? kLargestTailScore + std::log1p(line - kLargestTailScore) : line;
    points.push_back({x, sign * z, n, far ? kFarTailWeight : kTailWeight, false});
  }
}

std::vector<FitPoint> PointsFor(const SurfaceRegime& regime, const PieceForm& piece,
                                const std::vector<QuantileRecord>& records) {
  std::vector<FitPoint> points;
  for (const QuantileRecord& r : records) {
    const Clamp clamp = regime.clamp(r.sample_size);
    const double n = r.sample_size;
    const double span = r.quantiles.back() - r.quantiles.front();
    const double margin = 0.04 * span;
    for (int i = 0; i < kGridPoints; ++i) {
      const double x = r.quantiles[static_cast<std::size_t>(i)];
      if (x < clamp.lower || x > clamp.upper || !NearPiece(piece, x, margin)) continue;
      points.push_back({x, GridScore(i), n, ProbabilityScaleWeight(GridScore(i)), true});
    }
    const auto& q = r.quantiles;
    const double low_slope = (GridScore(kTailSlopeSpan) - GridScore(0)) / (q[kTailSlopeSpan] - q[0]);
    const std::size_t top = q.size() - 1;
    const double high_slope = (GridScore(kGridPoints - 1) - GridScore(kGridPoints - 1 - kTailSlopeSpan)) /
                              (q[top] - q[top - kTailSlopeSpan]);
    AddTail(points, piece, clamp, n, q.front(), GridScore(0), low_slope, true, margin);
    AddTail(points, piece, clamp, n, q.back(), GridScore(kGridPoints - 1), high_slope, false, margin);
    // A piece beyond both the data and the tail extension (the linear top
    // piece of the smallest trend surfaces): the upper tail's line itself.
    const bool any = std::any_of(points.begin(), points.end(), [n](const FitPoint& p) { return p.n == n; });
    if (!any && std::isfinite(piece.lower) && piece.lower > q.back()) {
      for (int k = 0; k <= kTailPoints; ++k) {
        const double x = piece.lower + k;
        points.push_back(
            {x, GridScore(kGridPoints - 1) + high_slope * (x - q.back()), n, kTailWeight, false});
      }
    }
    if (!piece.denominator_powers.empty()) {
      const double reach = kUnclampedReach * span;
      const double lower_bound = std::max(clamp.lower, piece.lower);
      const double upper_bound = std::min(clamp.upper, piece.upper);
      const double lo = std::isfinite(lower_bound) ? lower_bound : q.front() - reach;
      const double hi = std::isfinite(upper_bound) ? upper_bound : q.back() + reach;
      for (int k = 0; k <= kGuardPoints && lo < hi; ++k) {
        points.push_back({lo + (hi - lo) * k / kGuardPoints, 0.0, n, 0.0, false});
      }
    }
  }
  return points;
}

// Design row of one point: the numerator's basis, then -z times the
// denominator's powers.
void DesignRow(const PieceForm& piece, const FitPoint& p, std::vector<double>& row) {
  row.clear();
  const double u = p.x + piece.shift;
  for (const FormTerm& t : piece.numerator) {
    const double m = t.multiplier(p.n);
    for (int k = t.first_power; k <= t.last_power; ++k) row.push_back(m * std::pow(u, k));
  }
  for (int power : piece.denominator_powers) row.push_back(-p.z * std::pow(u, power));
}

double Denominator(const PieceForm& piece, const std::vector<double>& c, double x) {
  const double u = x + piece.shift;
  std::size_t at = c.size() - piece.denominator_powers.size();
  double d = 1.0;
  for (int power : piece.denominator_powers) d += c[at++] * std::pow(u, power);
  return d;
}

double NumeratorValue(const PieceForm& piece, const std::vector<double>& c, const FitPoint& p,
                      std::vector<double>* basis) {
  const double u = p.x + piece.shift;
  double value = 0.0;
  std::size_t at = 0;
  if (basis != nullptr) basis->clear();
  for (const FormTerm& t : piece.numerator) {
    const double m = t.multiplier(p.n);
    for (int k = t.first_power; k <= t.last_power; ++k) {
      const double b = m * std::pow(u, k);
      if (basis != nullptr) basis->push_back(b);
      value += c[at++] * b;
    }
  }
  return value;
}

// Weighted sum of squared normal-score residuals; infinity when the
// denominator is not safely positive at some point (a pole among the data).
double RationalObjective(const PieceForm& piece, const std::vector<double>& c,
                         const std::vector<FitPoint>& points) {
  constexpr double kSmallestDenominator = 0.02;
  double sum = 0.0;
  for (const FitPoint& p : points) {
    const double d = Denominator(piece, c, p.x);
    if (!(d > kSmallestDenominator)) return std::numeric_limits<double>::infinity();
    if (p.weight == 0.0) continue;
    const double r = p.weight * (p.z - NumeratorValue(piece, c, p, nullptr) / d);
    sum += r * r;
  }
  return sum;
}

// Levenberg-Marquardt on the rational form's normal-score residuals, from a
// start whose denominator is positive at every point; steps that would put a
// pole among the points are refused.
std::vector<double> RefineRational(const PieceForm& piece, std::vector<double> c,
                                   const std::vector<FitPoint>& points) {
  constexpr int kIterations = 1000;
  const std::size_t columns = c.size();
  const std::size_t numerator_count = columns - piece.denominator_powers.size();
  double objective = RationalObjective(piece, c, points);
  if (!std::isfinite(objective)) return c;
  double lambda = 1e-3;
  std::vector<double> basis;
  for (int iteration = 0; iteration < kIterations && lambda < 1e12; ++iteration) {
    std::vector<double> design, target, weights;
    std::vector<double> column_norm(columns, 0.0);
    for (const FitPoint& p : points) {
      const double d = Denominator(piece, c, p.x);
      const double numerator = NumeratorValue(piece, c, p, &basis);
      const double u = p.x + piece.shift;
      for (std::size_t j = 0; j < numerator_count; ++j) design.push_back(p.weight * basis[j] / d);
      for (int power : piece.denominator_powers) {
        design.push_back(-p.weight * numerator * std::pow(u, power) / (d * d));
      }
      target.push_back(p.weight * (p.z - numerator / d));
      weights.push_back(1.0);
    }
    for (std::size_t i = 0; i < points.size(); ++i)
      for (std::size_t j = 0; j < columns; ++j)
        column_norm[j] += design[i * columns + j] * design[i * columns + j];
    bool improved = false;
    while (!improved && lambda < 1e12) {
      std::vector<double> damped_design = design, damped_target = target, damped_weights = weights;
      for (std::size_t j = 0; j < columns; ++j) {
        for (std::size_t k = 0; k < columns; ++k) {
          damped_design.push_back(k == j ? std::sqrt(lambda * column_norm[j]) : 0.0);
        }
        damped_target.push_back(0.0);
        damped_weights.push_back(1.0);
      }
      const std::vector<double> step = SolveLeastSquares(damped_design, static_cast<int>(columns),
                                                         damped_target, damped_weights);
      std::vector<double> trial = c;
      for (std::size_t j = 0; j < columns; ++j) trial[j] += step[j];
      const double trial_objective = RationalObjective(piece, trial, points);
      if (trial_objective < objective) {
        const bool converged = objective - trial_objective < 1e-12 * objective;
        c = trial;
        objective = trial_objective;
        lambda = std::max(lambda / 3.0, 1e-9);
        improved = true;
        if (converged) return c;
      } else {
        lambda *= 10.0;
      }
    }
  }
  return c;
}

std::vector<double> FitCoefficients(const PieceForm& piece, const std::vector<FitPoint>& points) {
  const int columns = piece.CoefficientCount();
  std::vector<double> design, target, base_weight;
  std::vector<double> row;
  for (const FitPoint& p : points) {
    DesignRow(piece, p, row);
    design.insert(design.end(), row.begin(), row.end());
    target.push_back(p.z);
    base_weight.push_back(p.weight);
  }
  if (piece.denominator_powers.empty()) return SolveLeastSquares(design, columns, target, base_weight);
  // Two starts: the linearised (Sanathanan-Koerner) fit, and the polynomial
  // numerator alone over a unit denominator; each refined, the better kept.
  std::vector<double> weights = base_weight;
  std::vector<double> linearised = SolveLeastSquares(design, columns, target, weights);
  for (int iteration = 0; iteration < kRationalIterations; ++iteration) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double d = Denominator(piece, linearised, points[i].x);
      weights[i] = base_weight[i] / std::max(std::fabs(d), 1e-3);
    }
    linearised = SolveLeastSquares(design, columns, target, weights);
  }
  const std::size_t numerator_count = static_cast<std::size_t>(columns) - piece.denominator_powers.size();
  std::vector<double> numerator_design;
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = 0; j < numerator_count; ++j) numerator_design.push_back(design[i * columns + j]);
  }
  std::vector<double> polynomial = SolveLeastSquares(numerator_design, static_cast<int>(numerator_count),
                                                     target, base_weight);
  polynomial.resize(static_cast<std::size_t>(columns), 0.0);
  std::vector<double> best = RefineRational(piece, polynomial, points);
  std::vector<double> other = RefineRational(piece, linearised, points);
  if (RationalObjective(piece, other, points) < RationalObjective(piece, best, points)) best = other;
  return best;
}

std::string Shorten(const std::string& surface) {
  std::string s = surface;
  const std::string prefix = "Df";
  if (s.rfind(prefix, 0) == 0) s = s.substr(prefix.size());
  const std::size_t at = s.find("PValue");
  if (at != std::string::npos) s.erase(at, 6);
  return s;
}

std::vector<int> SimulatedSizes(const std::vector<QuantileRecord>& records, const SurfaceRegime& regime) {
  std::vector<int> sizes;
  for (const QuantileRecord& r : records) {
    if (r.sample_size >= regime.first_n && r.sample_size <= regime.last_n) sizes.push_back(r.sample_size);
  }
  return sizes;
}

void WriteBlockList(std::ofstream& out, const std::string& name, const std::vector<BlockFit>& fits) {
  char number[40];
  out << "inline const std::vector<unitroot::CoefficientBlock>& " << name << "() {\n"
      << "  static const std::vector<unitroot::CoefficientBlock> blocks = {\n";
  for (const BlockFit& f : fits) {
    out << "      {\"" << f.block.surface << "\", \"" << f.block.regime << "\", \"" << f.block.piece << "\", "
        << f.block.n << ", {";
    for (std::size_t i = 0; i < f.block.coefficients.size(); ++i) {
      std::snprintf(number, sizeof number, "%.17g", f.block.coefficients[i]);
      out << (i == 0 ? "" : ", ") << number;
    }
    out << "}},\n";
  }
  out << "  };\n  return blocks;\n}\n";
}

// Largest |Phi(z(x)) - p| over the simulated quantiles of the piece.
double LargestErrorAgainst(const SurfaceRegime& regime, const PieceForm& piece, const std::vector<double>& c,
                           const std::vector<QuantileRecord>& records) {
  double largest = 0.0;
  for (const FitPoint& p : PointsFor(regime, piece, records)) {
    if (!p.simulated || !piece.Contains(p.x)) continue;
    largest = std::max(largest, std::fabs(NormalCdf(piece.Evaluate(c, p.x, p.n)) - NormalCdf(p.z)));
  }
  return largest;
}

}  // namespace

BlockFit FitBlock(const ResponseSurface& surface, const SurfaceRegime& regime, const PieceForm& piece,
                  const std::vector<QuantileRecord>& records, int per_n_size) {
  const std::vector<FitPoint> points = PointsFor(regime, piece, records);
  BlockFit fit;
  fit.block = {surface.name, regime.name, piece.name, per_n_size, {}};
  if (points.size() < static_cast<std::size_t>(piece.CoefficientCount())) {
    throw std::runtime_error("too few points for " + surface.name + " " + regime.name + " " + piece.name);
  }
  fit.block.coefficients = FitCoefficients(piece, points);
  for (const FitPoint& p : points) {
    if (!p.simulated || !piece.Contains(p.x)) continue;
    ++fit.points;
    const double z = piece.Evaluate(fit.block.coefficients, p.x, p.n);
    fit.largest_p_error = std::max(fit.largest_p_error, std::fabs(NormalCdf(z) - NormalCdf(p.z)));
  }
  // Monotone over the simulated range within the clamp and the piece.
  for (const QuantileRecord& r : records) {
    const Clamp clamp = regime.clamp(r.sample_size);
    const double lo = std::max({clamp.lower, piece.lower, r.quantiles.front()});
    const double hi = std::min({clamp.upper, piece.upper, r.quantiles.back()});
    double previous = -std::numeric_limits<double>::infinity();
    for (int k = 0; k <= kValidationGrid && lo < hi; ++k) {
      const double x = lo + (hi - lo) * k / kValidationGrid;
      if (!piece.Contains(x)) continue;
      const double z = piece.Evaluate(fit.block.coefficients, x, r.sample_size);
      if (z < previous - 1e-9) {
        fit.monotone = false;
        fit.largest_dip = std::max(fit.largest_dip, NormalCdf(previous) - NormalCdf(z));
      }
      previous = std::max(previous, z);
    }
  }
  return fit;
}

std::vector<BlockFit> FitSurfaces(const std::vector<QuantileRecord>& records, bool large_only) {
  std::vector<BlockFit> fits;
  for (const ResponseSurface& surface : ResponseSurfaces()) {
    const std::vector<QuantileRecord> rows = Select(records, "df", surface.statistic);
    for (const SurfaceRegime& regime : surface.regimes) {
      const bool large = regime.name == "Large";
      if (large != large_only) continue;
      std::vector<QuantileRecord> in_regime;
      for (const QuantileRecord& r : rows) {
        if (r.sample_size >= regime.first_n && r.sample_size <= regime.last_n) in_regime.push_back(r);
      }
      if (in_regime.empty()) throw std::runtime_error("no quantiles for " + surface.name + " " + regime.name);
      for (const PieceForm& piece : regime.pieces) {
        if (regime.per_n) {
          for (const QuantileRecord& r : in_regime) {
            fits.push_back(FitBlock(surface, regime, piece, {r}, r.sample_size));
          }
        } else {
          fits.push_back(FitBlock(surface, regime, piece, in_regime, 0));
        }
      }
    }
  }
  return fits;
}

bool SurfaceScore(const ResponseSurface& surface, const std::vector<CoefficientBlock>& fitted,
                  const std::vector<CoefficientBlock>& large, double x, int n, double* score) {
  for (const SurfaceRegime& regime : surface.regimes) {
    if (n < regime.first_n || n > regime.last_n) continue;
    const Clamp clamp = regime.clamp(n);
    const double clamped = std::clamp(x, clamp.lower, clamp.upper);
    const PieceForm* piece = PieceFor(regime, clamped);
    if (piece == nullptr) continue;
    const bool is_large = regime.name == "Large";
    const CoefficientBlock* block = FindBlock(is_large ? large : fitted, surface.name, regime.name,
                                              piece->name, regime.per_n ? n : 0);
    if (block == nullptr) return false;
    *score = piece->Evaluate(block->coefficients, clamped, n);
    return true;
  }
  return false;
}

double LargestPValueDifference(const SurfaceRegime& regime, const PieceForm& piece,
                               const std::vector<double>& a, const std::vector<double>& b,
                               const std::vector<int>& sample_sizes) {
  double largest = 0.0;
  for (int n : sample_sizes) {
    const Clamp clamp = regime.clamp(n);
    const double lo = std::max(clamp.lower, piece.lower);
    const double hi = std::min(clamp.upper, piece.upper);
    for (int k = 0; k <= kValidationGrid; ++k) {
      const double x = lo + (hi - lo) * k / kValidationGrid;
      if (!piece.Contains(x)) continue;
      const double pa = NormalCdf(piece.Evaluate(a, x, n));
      const double pb = NormalCdf(piece.Evaluate(b, x, n));
      largest = std::max(largest, std::fabs(pa - pb));
    }
  }
  return largest;
}

int FitSurfacesCommand(const std::string& quantile_path, const std::string& surface_header,
                       const std::string& test_header) {
  const std::vector<QuantileRecord> records = ReadQuantileFile(quantile_path);
  const std::vector<BlockFit> small = FitSurfaces(records, false);
  const std::vector<BlockFit> refit = FitSurfaces(records, true);

  // Validation: the refit large-sample blocks against the fixed ones.
  bool valid = true;
  std::vector<std::string> validation;
  for (const BlockFit& f : refit) {
    const ResponseSurface* surface = nullptr;
    for (const ResponseSurface& s : ResponseSurfaces()) {
      if (s.name == f.block.surface) surface = &s;
    }
    const SurfaceRegime* regime = nullptr;
    for (const SurfaceRegime& r : surface->regimes) {
      if (r.name == f.block.regime) regime = &r;
    }
    const PieceForm* piece = nullptr;
    for (const PieceForm& p : regime->pieces) {
      if (p.name == f.block.piece) piece = &p;
    }
    const CoefficientBlock* fixed = FindBlock(LargeSampleBlocks(), f.block.surface, "Large", f.block.piece,
                                              0);
    const std::vector<QuantileRecord> rows = Select(records, "df", surface->statistic);
    const double difference = LargestPValueDifference(*regime, *piece, f.block.coefficients,
                                                      fixed->coefficients, SimulatedSizes(rows, *regime));
    const bool within = difference <= kValidationTolerance;
    valid = valid && within;
    char line[300];
    std::vector<QuantileRecord> in_regime;
    for (const QuantileRecord& r : rows) {
      if (r.sample_size >= regime->first_n) in_regime.push_back(r);
    }
    const double fixed_error = LargestErrorAgainst(*regime, *piece, fixed->coefficients, in_regime);
    std::snprintf(line, sizeof line, "%s %s: refit vs fixed %.5f; error refit %.5f, fixed %.5f%s",
                  f.block.surface.c_str(), f.block.piece.c_str(), difference, f.largest_p_error, fixed_error,
                  within ? "" : " (over 0.002)");
    validation.push_back(line);
    std::fprintf(stderr, "%s\n", line);
  }

  std::ofstream out(surface_header);
  if (!out) throw std::runtime_error("cannot write " + surface_header);
  out << "#pragma once\n"
      << "// Fitted coefficient blocks of the Dickey-Fuller response surfaces for the\n"
      << "// sample sizes below the large-sample regimes: the per-n rows of the small\n"
      << "// regimes and the blocks of the middle regimes. Each block is laid out as\n"
      << "// its surface's form reads it, every polynomial with its constant term\n"
      << "// first, a rational form's denominator coefficients last; per-n blocks hold\n"
      << "// one row per sample size from the regime's first n.\n"
      << "//\n"
      << "// Generated data, fitted by least squares on the normal scores of simulated\n"
      << "// quantiles (tools/unit_root/README.md). Do not edit; remade by\n"
      << "//   build/kestrel_unit_root_sim simulate --threads 3 tools/unit_root/data/null_quantiles.tsv\n"
      << "//   build/kestrel_unit_root_sim fit tools/unit_root/data/null_quantiles.tsv\n"
      << "//       distributions/df_surface_coefficients.h tests/tools/df_surface_blocks.h\n"
      << "// (the fit command on one line).\n"
      << "// Largest p-value error of each block against the simulated quantiles it\n"
      << "// was fitted to (per-n blocks: the largest over their rows), and where\n"
      << "// the probability falls as the statistic rises, the largest fall:\n";
  // Summaries per block name.
  struct Summary {
    std::string name;
    double error = 0.0;
    double dip = 0.0;
  };
  std::vector<Summary> summaries;
  for (const BlockFit& f : small) {
    const std::string name = "k" + Shorten(f.block.surface) + f.block.regime + f.block.piece;
    if (summaries.empty() || summaries.back().name != name) summaries.push_back({name, 0.0, 0.0});
    summaries.back().error = std::max(summaries.back().error, f.largest_p_error);
    summaries.back().dip = std::max(summaries.back().dip, f.largest_dip);
  }
  for (const Summary& s : summaries) {
    char line[160];
    char dip[64] = "";
    if (s.dip > 0.0) std::snprintf(dip, sizeof dip, "  (falls by up to %.1e)", s.dip);
    std::snprintf(line, sizeof line, "//   %-40s %.4f%s\n", s.name.c_str(), s.error, dip);
    out << line;
    std::fprintf(stderr, "%s", line + 2);
  }
  out << "// clang-format off\n\nnamespace kestrel::df_surface_coefficients {\n";
  char number[40];
  for (std::size_t i = 0; i < small.size();) {
    const BlockFit& first = small[i];
    const std::string name = "k" + Shorten(first.block.surface) + first.block.regime + first.block.piece;
    std::size_t j = i;
    while (j < small.size() && small[j].block.surface == first.block.surface &&
           small[j].block.regime == first.block.regime && small[j].block.piece == first.block.piece) {
      ++j;
    }
    const std::size_t width = first.block.coefficients.size();
    out << "\n";
    if (first.block.n > 0) {
      out << "inline constexpr int " << name << "FirstN = " << first.block.n << ";\n";
      out << "inline constexpr double " << name << "[" << (j - i) << "][" << width << "] = {\n";
      for (std::size_t k = i; k < j; ++k) {
        out << "    {";
        for (std::size_t c = 0; c < width; ++c) {
          std::snprintf(number, sizeof number, "%.17g", small[k].block.coefficients[c]);
          out << (c == 0 ? "" : ", ") << number;
        }
        out << "},  // n = " << small[k].block.n << "\n";
      }
      out << "};\n";
    } else {
      out << "inline constexpr double " << name << "[" << width << "] = {";
      for (std::size_t c = 0; c < width; ++c) {
        std::snprintf(number, sizeof number, "%.17g", first.block.coefficients[c]);
        out << (c % 4 == 0 ? "\n    " : " ") << number << ",";
      }
      out << "\n};\n";
    }
    i = j;
  }
  out << "\n}  // namespace kestrel::df_surface_coefficients\n// clang-format on\n";

  std::ofstream test_out(test_header);
  if (!test_out) throw std::runtime_error("cannot write " + test_header);
  test_out << "#pragma once\n"
           << "// Every fitted Dickey-Fuller surface block (as in distributions/\n"
           << "// df_surface_coefficients.h) and the refit of the large-sample regimes, in\n"
           << "// the simulator's own record form. Generated data; remade by tools/unit_root.\n"
           << "// Refit of each large-sample block: largest p-value difference from the\n"
           << "// fixed block, and the largest p-value errors of both against the\n"
           << "// simulated quantiles:\n";
  for (const std::string& line : validation) test_out << "// " << line << "\n";
  test_out
      << "// clang-format off\n#include <vector>\n\n#include \"tools/unit_root/large_sample_blocks.h\"\n\n"
      << "namespace unitroot_data {\n\n";
  WriteBlockList(test_out, "FittedSmallSampleBlocks", small);
  test_out << "\n";
  WriteBlockList(test_out, "LargeSampleRefit", refit);
  test_out << "\n}  // namespace unitroot_data\n// clang-format on\n";
  if (!valid) std::fprintf(stderr, "some refit blocks differ from the fixed ones by more than 0.002\n");
  return 0;
}

}  // namespace unitroot

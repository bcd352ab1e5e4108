// Prints, as hexadecimal floats (%a), everything the derivative passes give
// for a table of models: the log-likelihood, the gradient, the outer
// products and every score row, of the GARCH family (every type,
// ARCH-in-mean, Student t, AR errors, HETERO terms, start-up variants,
// series with gaps) and of the HETERO regression (every link, XBETA,
// NOCONST, missing values, more rows than one block), at the models' own
// parameters and at a moved point, with every combination of outputs the
// passes branch on. Built against two builds of the module, the two
// listings must be equal byte for byte when a change is meant to keep every
// bit: see run.sh.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "garch_model_cases.h"
#include "hetero_oracle.h"
#include "kernels/vector_kernels.h"
#include "variance/hetero_likelihood.h"
#include "variance/likelihood_derivatives.h"
#include "variance/variance_workspace.h"

namespace {

using namespace kestrel;

void PrintValues(const char* what, const double* v, std::size_t count) {
  std::printf("  %s", what);
  for (std::size_t i = 0; i < count; ++i) std::printf(" %a", v[i]);
  std::printf("\n");
}

// Which outputs a pass is asked for: the passes branch on each.
struct OutputChoice {
  const char* name;
  bool gradient;
  bool outer_product;
  std::size_t score_rows;  // rows of room; SIZE_MAX: one per row
};

constexpr std::size_t kEveryRow = SIZE_MAX;
const OutputChoice kChoices[] = {
    {"all", true, true, kEveryRow},
    {"gradient", true, false, 0},
    {"outer-product-and-ten-score-rows", false, true, 10},
    {"nothing", false, false, 0},
};

struct Outputs {
  std::vector<double> gradient, packed, scores;
  variance::DerivativeOutputs spans;
};

void Prepare(const OutputChoice& c, std::size_t n, std::int64_t rows, Outputs& o) {
  o.gradient.assign(c.gradient ? n : 0, 0.0);
  o.packed.assign(c.outer_product ? n * (n + 1) / 2 : 0, 0.0);
  const std::size_t room = c.score_rows == kEveryRow ? static_cast<std::size_t>(rows) : c.score_rows;
  o.scores.assign(room * (n + 1), 0.0);
  o.spans = {o.gradient, o.packed, o.scores};
}

void PrintResult(const variance::DerivativeResult& d, std::size_t n, const Outputs& o) {
  std::printf("  ok %d log-likelihood %a scored %lld written %lld\n", d.ok ? 1 : 0, d.log_likelihood,
              static_cast<long long>(d.scored_rows), static_cast<long long>(d.score_rows_written));
  if (!d.ok) return;  // the outputs hold partial sums
  PrintValues("gradient", o.gradient.data(), o.gradient.size());
  PrintValues("outer-product", o.packed.data(), o.packed.size());
  for (std::int64_t r = 0; r < d.score_rows_written; ++r) {
    const std::string what = "score-row " + std::to_string(r);
    PrintValues(what.c_str(), o.scores.data() + static_cast<std::size_t>(r) * (n + 1), n + 1);
  }
}

// The parameters moved by a small amount that differs from one to the next.
std::vector<double> Moved(std::vector<double> theta) {
  for (std::size_t j = 0; j < theta.size(); ++j) theta[j] *= 1 + 0.013 * static_cast<double>(j + 1);
  return theta;
}

void GarchFamily() {
  for (const int length : {70, 3000}) {
    const garch_oracle::Data data = garch_cases::MakeSeries(length);
    for (const garch_cases::ModelCase& c : garch_cases::AllCases()) {
      garch_cases::ModuleModel mm;
      garch_cases::BuildModule(c, data, mm);
      garch_cases::UseMissingValue(mm, MissingValue());
      variance::VarianceWorkspace work;
      work.Configure(mm.settings);
      const std::size_t n = mm.parameters.size();
      for (const bool moved : {false, true}) {
        const std::vector<double> theta = moved ? Moved(mm.parameters) : mm.parameters;
        for (const OutputChoice& choice : kChoices) {
          std::printf("garch %s rows %d %s %s\n", c.name.c_str(), length, moved ? "moved" : "own",
                      choice.name);
          Outputs o;
          Prepare(choice, n, mm.row_block.count, o);
          const variance::DerivativeResult d = variance::ComputeLikelihoodDerivatives(
              mm.settings, theta, mm.row_block, work, o.spans);
          PrintResult(d, n, o);
        }
      }
    }
  }
}

struct HeteroCase {
  const char* name;
  hetero_oracle::Link link;
  bool noconst;
  bool xbeta;
  bool intercept;
  int missing_every;
  double centre;
  double z_shift;
  std::vector<double> theta;  // b, sigma, eta
};

std::vector<HeteroCase> HeteroCases() {
  using L = hetero_oracle::Link;
  return {
      {"ExpLink", L::kExp, false, false, true, 0, 0, 0, {1.0, 0.5, -0.7, 0.8, 0.6, -0.4}},
      {"ExpLinkMissingRows", L::kExp, false, false, true, 7, 0, 0, {0.9, 0.45, -0.6, 0.7, 0.5, 0.3}},
      {"ExpLinkNoint", L::kExp, false, false, false, 5, 0, 0, {0.6, -0.5, 1.1, 0.2, -0.3}},
      {"ExpLinkCentre", L::kExp, false, false, true, 0, 0.75, 0, {0.2, 0.5, -0.7, 0.9, 0.6, -0.4}},
      {"ExpLinkXbeta", L::kExp, false, true, true, 9, 0, 0, {1.0, 0.5, -0.7, 0.8, 0.2}},
      {"ExpLinkNegativeSigma", L::kExp, false, false, true, 0, 0, 0, {1.0, 0.5, -0.7, -0.8, 0.6, -0.4}},
      {"SquareLink", L::kSquare, false, false, true, 0, 0, 0, {1.0, 0.5, -0.7, 0.8, 0.3, -0.2}},
      {"SquareLinkMissingRows", L::kSquare, false, false, true, 6, 0, 0, {1.1, 0.4, -0.7, 0.6, 0.2, 0.1}},
      {"SquareLinkNoconst", L::kSquare, true, false, true, 8, 0, 2.0, {1.0, 0.5, -0.7, 0.8, 0.8, 0.05}},
      {"SquareLinkXbeta", L::kSquare, false, true, true, 0, 0, 0, {1.0, 0.5, -0.7, 0.8, 0.1}},
      {"LinearLink", L::kLinear, false, false, true, 0, 0, 0, {1.0, 0.5, -0.7, 0.8, 0.3, 0.2}},
      {"LinearLinkMissingRows", L::kLinear, false, false, true, 4, 0, 0, {0.8, 0.5, -0.6, 0.9, 0.4, 0.1}},
      {"LinearLinkNoconst", L::kLinear, true, false, true, 0, 0, 2.0, {1.0, 0.5, -0.7, 0.8, 0.8, 0.05}},
      {"LinearLinkXbeta", L::kLinear, false, true, true, 7, 0, 0, {1.0, 0.5, -0.7, 0.8, 0.1}},
      {"LinearLinkXbetaNoint", L::kLinear, false, true, false, 0, 0, 0, {0.5, -0.7, 0.9, 0.15}},
      // An index beyond the block exponential's range at some rows, and one
      // that fails the pass part-way.
      {"ExpLinkLargeIndex", L::kExp, false, false, true, 0, 0, 1.0, {1.0, 0.5, -0.7, 0.8, 354.0, 0.0}},
      {"LinearLinkFailsPartWay", L::kLinear, false, false, true, 0, 0, 0, {1.0, 0.5, -0.7, 0.8, 0.3, 2.5}},
  };
}

hetero_oracle::Data HeteroData(const HeteroCase& c, int count) {
  hetero_oracle::Data data = hetero_oracle::HeteroscedasticData(count, 0.6, -0.4, 20261215, c.missing_every,
                                                                c.intercept, c.z_shift);
  // Under XBETA the rows carry no HETERO values.
  return c.xbeta ? hetero_oracle::WithoutHeteroValues(data) : data;
}

void Hetero() {
  for (const int count : {240, 1000}) {
    for (const HeteroCase& c : HeteroCases()) {
      const hetero_oracle::Data data = HeteroData(c, count);
      std::vector<double> values = data.values;
      for (double& v : values)
        if (std::isnan(v)) v = MissingValue();
      const variance::VarianceRows rows{values.data(), data.Count(), data.k + 1 + data.m};
      variance::HeteroModelSettings s;
      s.regression_count = data.k;
      s.hetero_count = data.m;
      s.link = static_cast<variance::HeteroLink>(static_cast<int>(c.link));
      s.noconst = c.noconst;
      s.xbeta = c.xbeta;
      s.response_centre = c.centre;
      variance::HeteroWorkspace work;
      work.Size(s);
      const std::size_t n = c.theta.size();
      for (const bool moved : {false, true}) {
        const std::vector<double> theta = moved ? Moved(c.theta) : c.theta;
        const char* point = moved ? "moved" : "own";
        const variance::HeteroLikelihoodResult l = variance::EvaluateHeteroLikelihood(s, theta, rows, false);
        std::printf("hetero %s rows %d %s likelihood\n  ok %d log-likelihood %a\n", c.name, count, point,
                    l.ok ? 1 : 0, l.log_likelihood);
        for (const OutputChoice& choice : kChoices) {
          std::printf("hetero %s rows %d %s %s\n", c.name, count, point, choice.name);
          Outputs o;
          Prepare(choice, n, rows.count, o);
          PrintResult(variance::ComputeHeteroDerivatives(s, theta, rows, work, o.spans), n, o);
        }
        std::printf("hetero %s rows %d %s likelihood-and-gradient\n", c.name, count, point);
        std::vector<double> gradient(n, 0.0);
        const variance::HeteroLikelihoodAndGradient both = variance::ComputeHeteroLikelihoodAndGradient(
            s, theta, rows, work, gradient);
        std::printf("  ok %d log-likelihood %a\n", both.ok ? 1 : 0, both.log_likelihood);
        if (both.ok) PrintValues("gradient", gradient.data(), n);
      }
    }
  }
}

}  // namespace

int main() {
  GarchFamily();
  Hetero();
  return 0;
}

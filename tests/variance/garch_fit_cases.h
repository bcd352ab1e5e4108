#pragma once
// Fits of GARCH-family models through EstimateGarch and the independent
// checks of their estimates: a simulated series (intercept, one regressor,
// AR(1) errors with a GARCH(1,1) variance), a table of models, the test's
// own log-likelihood (garch_oracle.h) at a parameter vector read in the
// documented order, and the optimality of an estimate by that oracle:
//  - the gradient of log L (central differences of the oracle) lies in the
//    cone of the active constraints' gradients: the least-squares
//    multipliers (LAPACK dgels) leave a residual below 1e-5 relative, and
//    the multipliers of active inequalities have the right sign;
//  - no feasible point along each axis or 50 random directions within a
//    small step raises the oracle's log L by more than 1e-9 relative.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fit_findings.h"
#include "garch_oracle.h"
#include "kernels/vector_kernels.h"
#include "variance/garch_estimation.h"
#include "variance/garch_model_shape.h"
#include "variance/variance_constraint_set.h"

extern "C" {
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
            double* b, const int* ldb, double* work, const int* lwork, int* info);
}

namespace kestrel::garch_fit {

namespace go = kestrel::garch_oracle;
using variance::GarchKind;
using variance::VarianceModelType;

inline std::size_t Z(int i) { return static_cast<std::size_t>(i); }

// A series of T rows: y = 1 + 0.5 x + u, u_t = 0.4 u_(t-1) + e_t (the module's
// sign: phi = -0.4), e_t = sqrt(h_t) z_t, h_t = 0.2 + 0.15 e^2 + 0.75 h,
// z normal or standardised t with 6 degrees of freedom.
struct FitData {
  go::Data data;
  std::vector<double> rows;  // intercept, x, y (and the HETERO values) per row
  double mse = 0;            // of the least-squares fit below
  std::vector<double> ols;   // intercept and slope
  int hetero_count = 0;
  // Per HETERO variable: the mean over the rows (all with x and y present)
  // whose HETERO values are all present, what stands in for a missing one.
  std::vector<double> hetero_means;
};

// Least squares of y on (1, x) by the normal equations (every row has x
// and y), and the module's rows: intercept, x, y, then the HETERO values
// (a missing one as the module's missing value).
inline void FinishFitData(FitData& f) {
  const int T = static_cast<int>(f.data.y.size());
  const go::LineFit line = go::FitLine(f.data);
  f.mse = line.mse;
  f.ols = {line.intercept, line.slope};
  for (int t = 0; t < T; ++t) {
    f.rows.push_back(1.0);
    f.rows.push_back(f.data.x[Z(t)][1]);
    f.rows.push_back(f.data.y[Z(t)]);
    for (const double z : f.data.z[Z(t)]) f.rows.push_back(std::isnan(z) ? MissingValue() : z);
  }
}

// The fit data of a series y with one regressor x and no HETERO values.
inline FitData FitDataOf(const std::vector<double>& x, const std::vector<double>& y) {
  FitData f;
  for (std::size_t t = 0; t < y.size(); ++t) {
    f.data.x.push_back({1.0, x[t]});
    f.data.y.push_back(y[t]);
    f.data.z.push_back({});
  }
  FinishFitData(f);
  return f;
}

// A series of three CSV columns (an index, then two numbers) after a
// header: x and the response from the columns given (1 or 2).
inline FitData CsvSeries(const std::string& path, int x_column, int response_column) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  std::getline(in, line);  // header
  std::vector<double> x, response;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::stringstream fields(line);
    std::string cells[3];
    for (std::string& cell : cells) std::getline(fields, cell, ',');
    x.push_back(std::stod(cells[x_column]));
    response.push_back(std::stod(cells[response_column]));
  }
  return FitDataOf(x, response);
}

// x and r of the GARCH example data, examples/data/garch.csv (columns day,
// x, r).
inline FitData GarchExampleData() {
  return CsvSeries(std::string(KESTREL_SOURCE_DIR) + "/examples/data/garch.csv", 1, 2);
}

inline FitData SimulateFitData(int T, bool student, unsigned seed, double scale = 1.0) {
  FitData f;
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::chi_squared_distribution<double> chi(6.0);
  double u1 = 0, h = 1, e1 = 0;
  for (int t = 0; t < T; ++t) {
    const double x = std::sin(0.05 * t) + 0.3 * normal(gen);
    h = 0.2 + 0.15 * e1 * e1 + 0.75 * h;
    double z = normal(gen);
    if (student) z = z / std::sqrt(chi(gen) / 6.0) / std::sqrt(6.0 / 4.0);
    const double e = std::sqrt(h) * z;
    const double u = 0.4 * u1 + e;
    u1 = u;
    e1 = e;
    f.data.x.push_back({1.0, x});
    f.data.y.push_back(scale * (1.0 + 0.5 * x + u));
    f.data.z.push_back({});
  }
  FinishFitData(f);
  return f;
}

// A series of T rows whose variance has a HETERO term: y = 1 + 0.5 x + e,
// e_t = sqrt(h_t) z_t (z normal or standardised t(6)), h_t = 0.05 + 0.6 w1_t + 0.12 e^2 + 0.6 h, with
// w1 = |sin(0.05 t)| and a second HETERO variable w2 (noise) that the
// variance does not depend on (its coefficient ends on its bound under
// COEF=NONNEG). A few HETERO values are missing: the likelihood replaces
// them by the means over the rows whose HETERO values are all present.
inline FitData SimulateHeteroFitData(int T, bool student, unsigned seed) {
  FitData f;
  f.hetero_count = 2;
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::chi_squared_distribution<double> chi(6.0);
  double h = 1, e1 = 0;
  std::vector<double> x_values;
  for (int t = 0; t < T; ++t) {
    const double x = std::sin(0.05 * t) + 0.3 * normal(gen);
    const double w1 = std::fabs(std::sin(0.05 * t));
    const double w2 = 0.5 + 0.3 * normal(gen);
    h = 0.05 + 0.6 * w1 + 0.12 * e1 * e1 + 0.6 * h;
    double z = normal(gen);
    if (student) z = z / std::sqrt(chi(gen) / 6.0) / std::sqrt(6.0 / 4.0);
    const double e = std::sqrt(h) * z;
    e1 = e;
    f.data.x.push_back({1.0, x});
    f.data.y.push_back(1.0 + 0.5 * x + e);
    f.data.z.push_back({w1, w2});
  }
  for (const int t : {7, 150, 151, 420}) {
    if (t < T) f.data.z[Z(t)][0] = go::kNaN;
  }
  if (T > 300) f.data.z[300][1] = go::kNaN;
  // The means of each HETERO variable over the rows with both present.
  f.hetero_means.assign(2, 0.0);
  int complete = 0;
  for (int t = 0; t < T; ++t) {
    const std::vector<double>& z = f.data.z[Z(t)];
    if (std::isnan(z[0]) || std::isnan(z[1])) continue;
    f.hetero_means[0] += z[0];
    f.hetero_means[1] += z[1];
    ++complete;
  }
  for (double& m : f.hetero_means) m /= complete;
  FinishFitData(f);
  return f;
}

// One model of the table.
struct FitCase {
  std::string name;
  VarianceModelType type = VarianceModelType::kGarch;
  GarchKind kind = GarchKind::kNelsonCao;
  std::vector<std::int32_t> arch{1}, garch{1}, ar;
  bool student = false;
  bool in_mean = false;
  variance::ArchMeanForm mean_form = variance::ArchMeanForm::kSqrt;
  variance::GarchTechnique technique = variance::GarchTechnique::kQuasiNewton;
  bool student_data = false;
  bool hetero = false;  // two HETERO terms in the variance (SimulateHeteroFitData)
  variance::HeteroCoefficients coef = variance::HeteroCoefficients::kNonnegative;
  unsigned seed = 0;  // the series' seed when not the test's own
};

// A series written as day,x,r (r empty where the response is missing), as
// the likelihood reads it (NaN for a missing response), with the
// least-squares fit over the rows with a response.
inline FitData FitDataFromDayXrFile(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  FitData f;
  std::string line;
  std::getline(in, line);  // day,x,r
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::stringstream fields(line);
    std::string day, x_text, r_text;
    std::getline(fields, day, ',');
    std::getline(fields, x_text, ',');
    std::getline(fields, r_text, ',');
    f.data.x.push_back({1.0, std::stod(x_text)});
    f.data.y.push_back(r_text.empty() ? std::nan("") : std::stod(r_text));
    f.data.z.push_back({});
  }
  const go::LineFit fitted = go::FitLine(f.data);
  f.mse = fitted.mse;
  f.ols = {fitted.intercept, fitted.slope};
  return f;
}

// The data of a case: with HETERO terms the series whose variance has one.
inline FitData FitDataFor(const FitCase& c, int T, unsigned seed) {
  return c.hetero ? SimulateHeteroFitData(T, c.student_data, seed) : SimulateFitData(T, c.student_data, seed);
}

inline void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

struct FitCaseNamer {
  template <class Info>
  std::string operator()(const Info& i) const {
    return i.param.name;
  }
};

inline bool HasSecondSet(const FitCase& c) {
  return c.type == VarianceModelType::kQgarch || c.type == VarianceModelType::kTgarch ||
         c.type == VarianceModelType::kPgarch;
}

// The series of the model table: 600 rows from the common seed (a case's
// own seed when it names one).
inline constexpr int kFitTableRows = 600;
inline constexpr unsigned kFitTableSeed = 20261215;

inline FitData FitTableDataFor(const FitCase& c) {
  return FitDataFor(c, kFitTableRows, c.seed != 0 ? c.seed : kFitTableSeed);
}

// The table of GARCH-family models both EstimateGarch's optimality test and
// the engine parity test fit:
// every TYPE=, Student t, ARCH-in-mean, two AR lags, subset ARCH lags, the
// trust region, a coefficient on its bound, and HETERO terms in the
// variance under each type and COEF=.
inline std::vector<FitCase> GarchModelTable() {
  std::vector<FitCase> cases;
  const auto add = [&](const char* name) -> FitCase& {
    cases.push_back({});
    cases.back().name = name;
    return cases.back();
  };
  add("NelsonCaoDefault");
  add("Nonnegative").kind = GarchKind::kNonnegative;
  add("NoConstraint").kind = GarchKind::kNoConstraint;
  add("Stationary").kind = GarchKind::kStationary;
  add("Integrated").kind = GarchKind::kIntegrated;
  add("Egarch").type = VarianceModelType::kEgarch;
  add("Qgarch").type = VarianceModelType::kQgarch;
  add("Tgarch").type = VarianceModelType::kTgarch;
  add("Pgarch").type = VarianceModelType::kPgarch;
  {
    FitCase& c = add("StudentT");
    c.student = true;
    c.student_data = true;
  }
  {
    FitCase& c = add("ArchInMeanSqrt");
    c.in_mean = true;
  }
  {
    FitCase& c = add("ArchInMeanLog");
    c.in_mean = true;
    c.mean_form = variance::ArchMeanForm::kLog;
    c.arch = {1, 2};
  }
  add("TwoArLags").ar = {1, 2};
  {
    FitCase& c = add("SubsetArchLagsWithWeights");
    c.arch = {1, 3};
  }
  {
    FitCase& c = add("ArchOneToThreeWithWeights");
    c.arch = {1, 2, 3};
  }
  {
    FitCase& c = add("TrustRegion");
    c.technique = variance::GarchTechnique::kTrustRegion;
    c.ar = {1};
  }
  {
    // The data have no second ARCH lag: its coefficient ends on its bound.
    FitCase& c = add("NonnegativeSecondArchOnItsBound");
    c.kind = GarchKind::kNonnegative;
    c.arch = {1, 2};
  }
  {
    FitCase& c = add("ArOneStudentT");
    c.ar = {1};
    c.student = true;
    c.student_data = true;
  }
  // Two HETERO terms in the variance (one the data depend on, one they do
  // not), with missing HETERO values, under every type and COEF= value.
  const auto hetero = [&](const char* name) -> FitCase& {
    FitCase& c = add(name);
    c.hetero = true;
    return c;
  };
  hetero("NelsonCaoHetero");
  {
    FitCase& c = hetero("NonnegativeHetero");
    c.kind = GarchKind::kNonnegative;
  }
  {
    FitCase& c = hetero("StationaryHetero");
    c.kind = GarchKind::kStationary;
  }
  hetero("IntegratedHetero").kind = GarchKind::kIntegrated;
  hetero("EgarchHetero").type = VarianceModelType::kEgarch;
  hetero("QgarchHetero").type = VarianceModelType::kQgarch;
  hetero("TgarchHetero").type = VarianceModelType::kTgarch;
  {
    // On the common series the power model's LAMBDA falls to 0.09, where
    // |e|^(2 LAMBDA) has an unbounded slope at e = 0 and the likelihood
    // is not smooth in the regression coefficients: a series whose fit
    // keeps LAMBDA away from there.
    FitCase& c = hetero("PgarchHetero");
    c.type = VarianceModelType::kPgarch;
    c.seed = 2;
  }
  {
    FitCase& c = hetero("ArOneHetero");
    c.ar = {1};
  }
  hetero("HeteroUnrestricted").coef = variance::HeteroCoefficients::kUnrestricted;
  {
    FitCase& c = hetero("HeteroZero");
    c.coef = variance::HeteroCoefficients::kZero;
  }
  hetero("HeteroUnit").coef = variance::HeteroCoefficients::kUnit;
  {
    FitCase& c = hetero("HeteroStudentT");
    c.student = true;
    c.student_data = true;
  }
  hetero("HeteroTrustRegion").technique = variance::GarchTechnique::kTrustRegion;
  return cases;
}

// Seconds on the test's own clock (no host here).
inline double FitClock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The request of a case (its spans point into `c` and `d`).
inline variance::GarchEstimationRequest RequestFor(const FitCase& c, const FitData& d) {
  variance::GarchEstimationRequest r;
  variance::VarianceModelSettings& s = r.settings;
  s.type = c.type;
  s.garch_kind = c.kind;
  s.arch_lags = c.arch;
  s.garch_lags = c.garch;
  s.ar_lags = c.ar;
  s.regression_count = 2;
  s.arch_in_mean = c.in_mean;
  s.mean_form = c.mean_form;
  s.student_t = c.student;
  s.startup_variance = d.mse;
  s.hetero_count = d.hetero_count;
  s.hetero_replacements = d.hetero_means;
  r.hetero_coefficients = c.coef;
  r.rows = {d.rows.data(), static_cast<std::int64_t>(d.data.y.size()), 3 + d.hetero_count};
  r.start_mse = d.mse;
  r.technique = c.technique;
  r.converge = 1e-12;
  r.max_iterations = 500;
  r.printing = true;
  r.clock = &FitClock;
  return r;
}

// The preliminary coefficients: least squares, AR coefficients 0.
inline std::vector<double> PreliminaryFor(const FitCase& c, const FitData& d) {
  std::vector<double> v = d.ols;
  v.resize(2 + c.ar.size(), 0.0);
  return v;
}

// A GARCH request over simulated rows (normal errors), started at the
// preliminary coefficients, that keeps the messages it reports. Not copied:
// the request's findings receiver points at this object.
struct RecordedFit {
  FitCase c;
  FitData d;
  std::vector<double> start;
  std::vector<ReportedMessage> messages;
  variance::GarchEstimationRequest request;

  RecordedFit(const FitCase& model, int rows, unsigned seed) : c(model) {
    d = SimulateFitData(rows, false, seed);
    request = RequestFor(c, d);
    start = PreliminaryFor(c, d);
    request.start = start;
    request.preparation_findings = variance_test::SinkReceiver(
        [this](const ReportedMessage& m) { messages.push_back(m); });
  }
  RecordedFit(const RecordedFit&) = delete;
  RecordedFit& operator=(const RecordedFit&) = delete;

  bool Reported(int group, int number) const {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const ReportedMessage& m) { return m.group == group && m.number == number; });
  }
};

// The oracle's model at x, reading the documented order: b, phi, omega,
// alpha, psi, beta, theta or lambda, delta, 1/df, the HETERO coefficients.
inline go::Model OracleModel(const FitCase& c, double s0, const std::vector<double>& x,
                             const std::vector<double>& hetero_means = {}) {
  go::Model m;
  m.kind = c.type == VarianceModelType::kEgarch   ? go::Kind::kEgarch
           : c.type == VarianceModelType::kQgarch ? go::Kind::kQgarch
           : c.type == VarianceModelType::kTgarch ? go::Kind::kTgarch
           : c.type == VarianceModelType::kPgarch ? go::Kind::kPgarch
                                                  : go::Kind::kGarch;
  m.start = c.kind == GarchKind::kNelsonCao    ? go::Start::kNelsonCao
            : c.kind == GarchKind::kStationary ? go::Start::kStationary
                                               : go::Start::kPlain;
  m.arch_lags.assign(c.arch.begin(), c.arch.end());
  m.garch_lags.assign(c.garch.begin(), c.garch.end());
  m.ar_lags.assign(c.ar.begin(), c.ar.end());
  std::size_t at = 0;
  const auto take = [&](std::size_t count) {
    std::vector<double> v(x.begin() + static_cast<std::ptrdiff_t>(at),
                          x.begin() + static_cast<std::ptrdiff_t>(at + count));
    at += count;
    return v;
  };
  m.b = take(2);
  m.phi = take(c.ar.size());
  m.omega = take(1)[0];
  m.alpha = take(c.arch.size());
  if (HasSecondSet(c)) m.psi = take(c.arch.size());
  m.beta = take(c.garch.size());
  if (c.type == VarianceModelType::kEgarch) m.theta = take(1)[0];
  if (c.type == VarianceModelType::kPgarch) m.lambda = take(1)[0];
  m.in_mean = c.in_mean;
  m.mean_form = static_cast<int>(c.mean_form);
  if (c.in_mean) m.delta = take(1)[0];
  m.student = c.student && c.type != VarianceModelType::kEgarch;
  if (m.student) m.nu = 1 / take(1)[0];
  m.eta = take(hetero_means.size());
  m.hetero_means = hetero_means;
  EXPECT_EQ(at, x.size()) << "parameter count";
  m.s0 = s0;
  m.whiten = false;
  return m;
}

inline double OracleLogLikelihood(const FitCase& c, const FitData& d, const std::vector<double>& x) {
  const go::Answer a = go::Evaluate(OracleModel(c, d.mse, x, d.hetero_means), d.data);
  return a.ok ? a.ll : go::kNaN;
}

// Per-row log-likelihood terms of the oracle (NaN for a row not used).
inline std::vector<double> OracleRowTerms(const FitCase& c, const FitData& d, const std::vector<double>& x,
                                          bool& ok) {
  const go::Model m = OracleModel(c, d.mse, x, d.hetero_means);
  const go::Answer a = go::Evaluate(m, d.data);
  ok = a.ok;
  std::vector<double> terms(d.data.y.size(), go::kNaN);
  if (!a.ok) return terms;
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const double e = a.e[t], h = a.h[t];
    if (std::isnan(e)) continue;
    if (m.student) {
      const double nu = m.nu;
      terms[t] = std::lgamma((nu + 1) / 2) - std::lgamma(nu / 2) - 0.5 * std::log(std::numbers::pi) -
                 0.5 * (std::log(nu - 2) + std::log(h)) -
                 0.5 * (nu + 1) * std::log(1 + e * e / (h * (nu - 2)));
    } else {
      terms[t] = -0.5 * (std::log(h) + e * e / h + std::log(2 * std::numbers::pi));
    }
  }
  return terms;
}

inline double DifferenceStep(double v) { return 1e-5 * std::max(std::fabs(v), 1.0); }

// Central-difference gradient of the oracle's log L.
inline std::vector<double> OracleGradient(const FitCase& c, const FitData& d, const std::vector<double>& x) {
  std::vector<double> g(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::vector<double> up = x, down = x;
    const double h = DifferenceStep(x[i]);
    up[i] += h;
    down[i] -= h;
    g[i] = (OracleLogLikelihood(c, d, up) - OracleLogLikelihood(c, d, down)) / (2 * h);
  }
  return g;
}

// The outer product of the oracle's per-row scores (row-major, full).
inline std::vector<double> OracleOuterProduct(const FitCase& c, const FitData& d,
                                              const std::vector<double>& x,
                                              std::vector<std::vector<double>>* scores = nullptr) {
  const std::size_t n = x.size();
  const std::size_t T = d.data.y.size();
  std::vector<std::vector<double>> s(T, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> up = x, down = x;
    const double h = DifferenceStep(x[i]);
    up[i] += h;
    down[i] -= h;
    bool ok_up = false, ok_down = false;
    const std::vector<double> a = OracleRowTerms(c, d, up, ok_up);
    const std::vector<double> b = OracleRowTerms(c, d, down, ok_down);
    EXPECT_TRUE(ok_up && ok_down);
    for (std::size_t t = 0; t < T; ++t) s[t][i] = std::isnan(a[t]) ? 0.0 : (a[t] - b[t]) / (2 * h);
  }
  std::vector<double> opg(n * n, 0.0);
  for (std::size_t t = 0; t < T; ++t)
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) opg[i * n + j] += s[t][i] * s[t][j];
  if (scores != nullptr) *scores = std::move(s);
  return opg;
}

// The Hessian of -log L by second differences of the oracle's values.
inline std::vector<double> OracleHessian(const FitCase& c, const FitData& d, const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<double> hess(n * n);
  const double f0 = OracleLogLikelihood(c, d, x);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      const double hi = 1e-4 * std::max(std::fabs(x[i]), 1.0);
      const double hj = 1e-4 * std::max(std::fabs(x[j]), 1.0);
      double v;
      if (i == j) {
        std::vector<double> up = x, down = x;
        up[i] += hi;
        down[i] -= hi;
        v = (OracleLogLikelihood(c, d, up) - 2 * f0 + OracleLogLikelihood(c, d, down)) / (hi * hi);
      } else {
        std::vector<double> pp = x, pm = x, mp = x, mm = x;
        pp[i] += hi, pp[j] += hj;
        pm[i] += hi, pm[j] -= hj;
        mp[i] -= hi, mp[j] += hj;
        mm[i] -= hi, mm[j] -= hj;
        v = (OracleLogLikelihood(c, d, pp) - OracleLogLikelihood(c, d, pm) - OracleLogLikelihood(c, d, mp) +
             OracleLogLikelihood(c, d, mm)) /
            (4 * hi * hj);
      }
      hess[i * n + j] = hess[j * n + i] = -v;
    }
  }
  return hess;
}

// The ARCH(infinity) weights psi_0 .. psi_last (written from their
// definition: psi_0 = alpha_1, psi_j = alpha_(j+1) + sum_k gamma_k psi_(j-k)).
inline std::vector<double> ArchWeights(const FitCase& c, const std::vector<double>& x, int last) {
  const std::size_t first_arch = 2 + c.ar.size() + 1;
  const std::size_t first_garch = first_arch + c.arch.size();
  const auto alpha = [&](int lag) {
    for (std::size_t i = 0; i < c.arch.size(); ++i)
      if (c.arch[i] == lag) return x[first_arch + i];
    return 0.0;
  };
  std::vector<double> psi(Z(last + 1), 0.0);
  for (int j = 0; j <= last; ++j) {
    psi[Z(j)] = alpha(j + 1);
    for (std::size_t k = 0; k < c.garch.size(); ++k)
      if (c.garch[k] <= j) psi[Z(j)] += x[first_garch + k] * psi[Z(j - c.garch[k])];
  }
  return psi;
}

// The gradient of an active constraint in the form a'x >= b (for an
// equality the sign is free); nonlinear constraints of a model with one
// GARCH lag only: weight first_weight + index.
inline std::vector<double> ConstraintGradient(const FitCase& c, const variance::VarianceConstraintSet& set,
                                              const optimizer::ActiveConstraint& a,
                                              const std::vector<double>& x) {
  using Kind = optimizer::ActiveConstraint::Kind;
  std::vector<double> g(x.size(), 0.0);
  switch (a.kind) {
    case Kind::kLowerBound:
    case Kind::kFixed:
      g[Z(a.index)] = 1.0;
      break;
    case Kind::kUpperBound:
      g[Z(a.index)] = -1.0;
      break;
    case Kind::kLinearRow:
      for (std::size_t j = 0; j < x.size(); ++j) g[j] = set.rows[Z(a.index) * x.size() + j];
      break;
    case Kind::kNonlinear: {
      const int weight = set.weights.first_weight + a.index;
      for (std::size_t j = 0; j < x.size(); ++j) {
        std::vector<double> up = x, down = x;
        up[j] += 1e-7;
        down[j] -= 1e-7;
        g[j] = (ArchWeights(c, up, weight)[Z(weight)] - ArchWeights(c, down, weight)[Z(weight)]) / 2e-7;
      }
      break;
    }
  }
  return g;
}

inline bool IsEquality(const variance::VarianceConstraintSet& set, const optimizer::ActiveConstraint& a) {
  using Kind = optimizer::ActiveConstraint::Kind;
  return a.kind == Kind::kFixed || (a.kind == Kind::kLinearRow && a.index < set.equality_rows);
}

struct Optimality {
  double projected_gradient = 0;  // largest |residual_i| max(|x_i|, 1) / max(|log L|, 1)
  double worst_multiplier = 0;    // most negative multiplier of an active inequality, relative
  double best_gain = 0;           // largest rise of log L nearby, relative
  int points_tried = 0;
};

// The checks above at estimate x with the active set the fit reported.
inline Optimality CheckOptimality(const FitCase& c, const FitData& d,
                                  const variance::VarianceModelShape& shape,
                                  const variance::VarianceConstraintSet& set,
                                  const std::vector<optimizer::ActiveConstraint>& active,
                                  const std::vector<double>& x) {
  Optimality out;
  const int n = static_cast<int>(x.size());
  const double ll = OracleLogLikelihood(c, d, x);
  const double scale = std::max(std::fabs(ll), 1.0);
  std::vector<double> minus_g = OracleGradient(c, d, x);
  for (double& v : minus_g) v = -v;  // the gradient of -log L
  // Least squares: minus_g = A' lambda.
  const int k = static_cast<int>(active.size());
  std::vector<double> residual = minus_g;
  std::vector<double> lambda;
  if (k > 0) {
    std::vector<double> a(Z(n) * Z(k));  // column-major n x k: column j = gradient of constraint j
    for (int j = 0; j < k; ++j) {
      const std::vector<double> cg = ConstraintGradient(c, set, active[Z(j)], x);
      for (int i = 0; i < n; ++i) a[Z(j) * Z(n) + Z(i)] = cg[Z(i)];
    }
    std::vector<double> b = minus_g;
    const std::vector<double> a_copy = a;
    int nrhs = 1, info = 0, lwork = 64 * (n + k);
    std::vector<double> work(Z(lwork));
    dgels_("N", &n, &k, &nrhs, a.data(), &n, b.data(), &n, work.data(), &lwork, &info);
    EXPECT_EQ(info, 0);
    lambda.assign(b.begin(), b.begin() + k);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < k; ++j) residual[Z(i)] -= a_copy[Z(j) * Z(n) + Z(i)] * lambda[Z(j)];
    for (int j = 0; j < k; ++j) {
      if (IsEquality(set, active[Z(j)])) continue;
      out.worst_multiplier = std::min(out.worst_multiplier, lambda[Z(j)] / scale);
    }
  }
  for (int i = 0; i < n; ++i)
    out.projected_gradient = std::max(out.projected_gradient,
                                      std::fabs(residual[Z(i)]) * std::max(std::fabs(x[Z(i)]), 1.0) / scale);

  // No better feasible point nearby.
  std::mt19937 gen(4242);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<std::vector<double>> directions;
  for (int i = 0; i < n; ++i) {
    std::vector<double> e(Z(n), 0.0);
    e[Z(i)] = 1.0;
    directions.push_back(e);
    e[Z(i)] = -1.0;
    directions.push_back(e);
  }
  for (int r = 0; r < 50; ++r) {
    std::vector<double> v(Z(n));
    double norm = 0;
    for (double& e : v) {
      e = normal(gen);
      norm += e * e;
    }
    for (double& e : v) e /= std::sqrt(norm);
    directions.push_back(v);
  }
  // Directions stay on the active equalities (Gram-Schmidt against them).
  std::vector<std::vector<double>> basis;
  for (const optimizer::ActiveConstraint& a : active) {
    if (!IsEquality(set, a)) continue;
    std::vector<double> g = ConstraintGradient(c, set, a, x);
    for (const std::vector<double>& b : basis) {
      double dot = 0;
      for (int i = 0; i < n; ++i) dot += g[Z(i)] * b[Z(i)];
      for (int i = 0; i < n; ++i) g[Z(i)] -= dot * b[Z(i)];
    }
    double norm = 0;
    for (double v : g) norm += v * v;
    if (norm == 0) continue;
    for (double& v : g) v /= std::sqrt(norm);
    basis.push_back(g);
  }
  for (const double step : {1e-3, 1e-5}) {
    for (std::vector<double> dir : directions) {
      for (int i = 0; i < n; ++i) dir[Z(i)] *= std::max(std::fabs(x[Z(i)]), 0.1);
      for (const std::vector<double>& b : basis) {
        double dot = 0;
        for (int i = 0; i < n; ++i) dot += dir[Z(i)] * b[Z(i)];
        for (int i = 0; i < n; ++i) dir[Z(i)] -= dot * b[Z(i)];
      }
      std::vector<double> y = x;
      for (int i = 0; i < n; ++i) y[Z(i)] += step * dir[Z(i)];
      if (!variance::InsideVarianceConstraintSet(shape, set, y, 1e-13)) continue;
      const double ly = OracleLogLikelihood(c, d, y);
      if (std::isnan(ly)) continue;
      ++out.points_tried;
      out.best_gain = std::max(out.best_gain, (ly - ll) / scale);
    }
  }
  return out;
}

}  // namespace kestrel::garch_fit

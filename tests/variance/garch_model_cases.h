#pragma once
// Models and data shared by the likelihood and derivative tests: a series
// of 70 rows (intercept, one regressor, response, one HETERO variable) with
// a missing response inside, a gap of three missing responses, a missing
// regressor and a missing HETERO value, and the module's settings and
// parameter vector built from a model written with named parameters.
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "garch_oracle.h"
#include "variance/parameter_layout.h"
#include "variance/variance_rows.h"

namespace kestrel::garch_cases {

namespace go = kestrel::garch_oracle;
using variance::ArchMeanForm;
using variance::GarchKind;
using variance::StartupKind;
using variance::VarianceModelType;

inline go::Data MakeSeries(int rows = 70) {
  go::Data d;
  std::mt19937 gen(20261215);
  std::normal_distribution<double> noise(0.0, 1.0);
  double u1 = 0, h = 1;
  for (int t = 0; t < rows; ++t) {
    const double x = std::sin(0.3 * t) + 0.05 * t;
    const double z = 0.5 + 0.4 * std::cos(0.7 * t);
    const double eps = noise(gen) * std::sqrt(h);
    h = 0.4 + 0.25 * eps * eps + 0.5 * h;
    const double u = 0.5 * u1 + eps;
    u1 = u;
    d.x.push_back({1.0, x});
    d.y.push_back(2.0 + 0.7 * x + u);
    d.z.push_back({z});
  }
  const double nan = go::kNaN;
  if (rows < 60) return d;
  d.y[10] = nan;                      // a missing response
  d.y[30] = d.y[31] = d.y[32] = nan;  // a gap of three
  d.x[50][1] = nan;                   // a missing regressor
  d.z[20][0] = nan;                   // a missing HETERO value (replaced by its mean)
  return d;
}

// One model of the tests, named by what it exercises.
struct ModelCase {
  std::string name;
  go::Model model;
  GarchKind kind = GarchKind::kNelsonCao;
  StartupKind startup = StartupKind::kMse;
  bool variance_constant = true;
  double startup_parameter = 0;  // h_s under StartupKind::kEstimate
};

inline void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// The test name of a parameterised case.
struct CaseNamer {
  template <class Info>
  std::string operator()(const Info& i) const {
    return i.param.name;
  }
};
inline constexpr CaseNamer CaseName{};

// The module's view of a case: settings over owned lag lists.
struct ModuleModel {
  std::vector<std::int32_t> arch, garch, ar;
  std::vector<double> hetero_means;
  variance::VarianceModelSettings settings;
  std::vector<double> parameters;
  std::vector<double> rows;  // r + 1 + k per row
  variance::VarianceRows row_block;
};

inline VarianceModelType TypeOf(go::Kind k) {
  switch (k) {
    case go::Kind::kEgarch:
      return VarianceModelType::kEgarch;
    case go::Kind::kQgarch:
      return VarianceModelType::kQgarch;
    case go::Kind::kTgarch:
      return VarianceModelType::kTgarch;
    case go::Kind::kPgarch:
      return VarianceModelType::kPgarch;
    case go::Kind::kGarch:
      break;
  }
  return VarianceModelType::kGarch;
}

// Builds the parameter vector in the documented order: b, phi, omega,
// alpha, psi, beta, theta or lambda, delta, tdfi, h_s, eta.
inline void BuildModule(const ModelCase& c, const go::Data& d, ModuleModel& mm) {
  const go::Model& m = c.model;
  mm.arch.assign(m.arch_lags.begin(), m.arch_lags.end());
  mm.garch.assign(m.garch_lags.begin(), m.garch_lags.end());
  mm.ar.assign(m.ar_lags.begin(), m.ar_lags.end());
  mm.hetero_means = m.hetero_means;
  variance::VarianceModelSettings& s = mm.settings;
  s.type = TypeOf(m.kind);
  s.garch_kind = c.kind;
  s.arch_lags = mm.arch;
  s.garch_lags = mm.garch;
  s.ar_lags = mm.ar;
  s.regression_count = static_cast<std::int32_t>(m.b.size());
  s.hetero_count = static_cast<std::int32_t>(m.eta.size());
  s.variance_constant = c.variance_constant;
  s.arch_in_mean = m.in_mean;
  s.mean_form = static_cast<ArchMeanForm>(m.mean_form);
  s.student_t = m.student;
  s.startup = c.startup;
  s.startup_variance = c.startup == StartupKind::kEstimate ? 0.77 : m.s0;
  s.initial_arch_value = m.initial_arch;
  s.initial_variance = m.initial_variance;
  s.response_centre = m.centre;
  s.hetero_replacements = mm.hetero_means;
  std::vector<double>& v = mm.parameters;
  v.clear();
  v.insert(v.end(), m.b.begin(), m.b.end());
  v.insert(v.end(), m.phi.begin(), m.phi.end());
  if (c.variance_constant) v.push_back(m.omega);
  v.insert(v.end(), m.alpha.begin(), m.alpha.end());
  if (s.HasSecondSet()) v.insert(v.end(), m.psi.begin(), m.psi.end());
  v.insert(v.end(), m.beta.begin(), m.beta.end());
  if (m.kind == go::Kind::kEgarch) v.push_back(m.theta);
  if (m.kind == go::Kind::kPgarch) v.push_back(m.lambda);
  if (m.in_mean) v.push_back(m.delta);
  if (m.student) v.push_back(1 / m.nu);
  if (c.startup == StartupKind::kEstimate) v.push_back(m.s0);
  v.insert(v.end(), m.eta.begin(), m.eta.end());
  const std::size_t k = m.eta.size();
  const std::size_t r = m.b.size();
  mm.rows.clear();
  for (std::size_t t = 0; t < d.y.size(); ++t) {
    for (std::size_t i = 0; i < r; ++i) mm.rows.push_back(d.x[t][i]);
    mm.rows.push_back(d.y[t]);
    for (std::size_t j = 0; j < k; ++j) mm.rows.push_back(d.z[t][j]);
  }
  mm.row_block = {mm.rows.data(), static_cast<std::int64_t>(d.y.size()),
                  static_cast<std::int32_t>(r + 1 + k)};
}

// The module reads NaN-coded missing values by their bit pattern: use the
// host's missing value in the row block.
inline void UseMissingValue(ModuleModel& mm, double missing) {
  for (double& v : mm.rows)
    if (std::isnan(v)) v = missing;
}

inline go::Model Base(go::Kind kind) {
  go::Model m;
  m.kind = kind;
  m.arch_lags = {1};
  m.garch_lags = {1};
  m.ar_lags = {1, 2};
  m.b = {1.9, 0.65};
  m.phi = {-0.45, 0.12};
  m.omega = 0.35;
  m.alpha = {0.2};
  m.beta = {0.55};
  m.s0 = 1.4;
  m.hetero_means = {0.5};
  if (kind == go::Kind::kEgarch) {
    m.omega = 0.1;
    m.alpha = {0.3};
    m.beta = {0.6};
    m.theta = -0.4;
  }
  if (kind == go::Kind::kQgarch) m.psi = {0.3};
  if (kind == go::Kind::kTgarch) m.psi = {0.15};
  if (kind == go::Kind::kPgarch) {
    m.psi = {0.25};
    m.lambda = 0.8;
  }
  return m;
}

inline std::vector<ModelCase> AllCases() {
  std::vector<ModelCase> cases;
  const auto add = [&](std::string name, go::Model m, GarchKind kind = GarchKind::kNelsonCao) {
    ModelCase c;
    c.name = std::move(name);
    c.model = std::move(m);
    c.kind = kind;
    c.model.start = kind == GarchKind::kNelsonCao
                        ? go::Start::kNelsonCao
                        : (kind == GarchKind::kStationary ? go::Start::kStationary : go::Start::kPlain);
    cases.push_back(c);
    return &cases.back();
  };
  const auto with_t = [](go::Model m) {
    m.student = true;
    m.nu = 7.5;
    return m;
  };
  const auto with_mean = [](go::Model m, int form) {
    m.in_mean = true;
    m.mean_form = form;
    m.delta = 0.3;
    return m;
  };
  const auto with_hetero = [](go::Model m) {
    m.eta = {0.2};
    return m;
  };
  using K = go::Kind;
  add("GarchNelsonCao", Base(K::kGarch));
  add("GarchNelsonCaoT", with_t(Base(K::kGarch)));
  add("GarchStationary", Base(K::kGarch), GarchKind::kStationary);
  add("GarchNonnegative", with_hetero(Base(K::kGarch)), GarchKind::kNonnegative);
  add("GarchNoConstraint", Base(K::kGarch), GarchKind::kNoConstraint);
  {
    go::Model m = Base(K::kGarch);
    m.arch_lags = {1, 3};
    m.alpha = {0.15, 0.1};
    m.garch_lags = {1, 2};
    m.beta = {0.4, 0.2};
    add("Garch32NelsonCao", m);
  }
  {
    go::Model m = Base(K::kGarch);
    m.alpha = {0.3};
    m.beta = {0.7};
    m.omega = 0;
    ModelCase* c = add("IntegratedWithoutConstant", m, GarchKind::kIntegrated);
    c->variance_constant = false;
  }
  // GARCH(1,1) and ARCH(1) with at most AR(1) errors: the commonest
  // models, whose complete rows the derivative pass runs in its own loop.
  const auto ar1 = [](go::Model m) {
    m.ar_lags = {1};
    m.phi = {-0.45};
    return m;
  };
  add("Garch11Ar1", ar1(Base(K::kGarch)));
  add("Garch11Ar1T", with_t(ar1(Base(K::kGarch))));
  add("Garch11Ar1Stationary", ar1(Base(K::kGarch)), GarchKind::kStationary);
  {
    ModelCase* c = add("Garch11Ar1StartupEstimate", ar1(Base(K::kGarch)), GarchKind::kNoConstraint);
    c->startup = StartupKind::kEstimate;
  }
  {
    go::Model m = ar1(Base(K::kGarch));
    m.alpha = {0.3};
    m.beta = {0.7};
    m.omega = 0;
    ModelCase* c = add("Garch11Ar1IntegratedWithoutConstant", m, GarchKind::kIntegrated);
    c->variance_constant = false;
  }
  {
    go::Model m = Base(K::kGarch);
    m.garch_lags = {};
    m.beta = {};
    m.ar_lags = {};
    m.phi = {};
    m.alpha = {0.4};
    add("Arch1WithoutAr", m);
  }
  add("GarchMeanSqrt", with_mean(Base(K::kGarch), 2));
  add("GarchMeanLog", with_mean(Base(K::kGarch), 1));
  add("GarchMeanLinear", with_mean(Base(K::kGarch), 3));
  add("GarchMeanT", with_t(with_mean(with_hetero(Base(K::kGarch)), 2)));
  {
    ModelCase* c = add("GarchStartupEstimate", Base(K::kGarch));
    c->startup = StartupKind::kEstimate;
  }
  {
    ModelCase* c = add("GarchStartupEstimatePlain", with_hetero(Base(K::kGarch)), GarchKind::kNonnegative);
    c->startup = StartupKind::kEstimate;
  }
  {
    go::Model m = Base(K::kGarch);
    m.initial_values = true;
    m.initial_arch = 0.9;
    m.initial_variance = 1.7;
    ModelCase* c = add("GarchInitialValues", m);
    c->startup = StartupKind::kInitialValues;
  }
  {
    go::Model m = Base(K::kGarch);
    m.centre = 2.1;
    add("GarchCentred", m);
  }
  add("Egarch", Base(K::kEgarch));
  add("EgarchMeanLog", with_mean(Base(K::kEgarch), 1));
  add("EgarchHetero", with_hetero(Base(K::kEgarch)));
  {
    ModelCase* c = add("EgarchStartupEstimate", Base(K::kEgarch));
    c->startup = StartupKind::kEstimate;
  }
  {
    go::Model m = Base(K::kEgarch);
    m.s0 = 0;  // a start-up variance of 0: the pre-sample variance is 1e-6
    add("EgarchFlooredStart", m);
  }
  for (go::Kind kind : {K::kEgarch, K::kTgarch, K::kPgarch}) {
    go::Model m = Base(kind);
    m.initial_values = true;
    m.initial_arch = -0.6;  // a present pre-sample innovation
    m.initial_variance = 1.3;
    ModelCase* c = add(kind == K::kEgarch
                           ? "EgarchInitialValues"
                           : (kind == K::kTgarch ? "TgarchInitialValues" : "PgarchInitialValues"),
                       m);
    c->startup = StartupKind::kInitialValues;
  }
  // A HETERO term in the variance of every type (the data's HETERO value
  // of row 20 is missing and replaced by its mean).
  add("GarchNelsonCaoHetero", with_hetero(Base(K::kGarch)));
  add("GarchStationaryHetero", with_hetero(Base(K::kGarch)), GarchKind::kStationary);
  {
    go::Model m = with_hetero(Base(K::kGarch));
    m.alpha = {0.3};
    m.beta = {0.7};
    m.omega = 0;
    ModelCase* c = add("IntegratedWithoutConstantHetero", m, GarchKind::kIntegrated);
    c->variance_constant = false;
  }
  // GARCH(1,1) with AR(1) errors: a HETERO term hands the rows to the
  // general loop.
  add("Garch11Ar1Hetero", with_hetero(ar1(Base(K::kGarch))));
  add("TgarchHetero", with_hetero(Base(K::kTgarch)));
  add("TgarchHeteroT", with_t(with_hetero(Base(K::kTgarch))));
  add("Qgarch", Base(K::kQgarch));
  add("QgarchT", with_t(Base(K::kQgarch)));
  add("QgarchMeanHetero", with_mean(with_hetero(Base(K::kQgarch)), 3));
  add("Tgarch", Base(K::kTgarch));
  add("TgarchT", with_t(Base(K::kTgarch)));
  add("TgarchMeanSqrt", with_mean(Base(K::kTgarch), 2));
  add("Pgarch", Base(K::kPgarch));
  add("PgarchT", with_t(Base(K::kPgarch)));
  add("PgarchHeteroMean", with_mean(with_hetero(Base(K::kPgarch)), 1));
  {
    ModelCase* c = add("PgarchStartupEstimate", Base(K::kPgarch));
    c->startup = StartupKind::kEstimate;
  }
  {
    go::Model m = Base(K::kQgarch);
    m.arch_lags = {1, 2};
    m.alpha = {0.1, 0.08};
    m.psi = {0.2, -0.1};
    m.garch_lags = {1};
    add("Qgarch21", m);
  }
  {
    go::Model m = Base(K::kTgarch);
    m.arch_lags = {1, 2};
    m.alpha = {0.1, 0.05};
    m.psi = {0.1, 0.05};
    m.garch_lags = {2};
    m.beta = {0.5};
    add("Tgarch22", m);
  }
  return cases;
}

}  // namespace kestrel::garch_cases

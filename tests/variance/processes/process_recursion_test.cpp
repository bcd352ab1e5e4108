// The recursion a process's description names: its step gives h from the
// windows as the process's equation (written here from its definition)
// gives it, and the direct terms its step's derivative gathers are the
// partial derivatives of the quantity the recursion runs on (h, ln h or
// h^lambda) with the windows held, checked by central differences of the
// step. ARCH lag 1 and GARCH lag 1; the ARCH window holds e^2 for plain
// GARCH and e for the other processes, or the missing value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "kernels/vector_kernels.h"
#include "variance/derivative_ring.h"
#include "variance/parameter_layout.h"
#include "variance/processes/process_registry.h"
#include "variance/recursion_state.h"

namespace kestrel {
namespace {

using variance::VarianceModelType;

constexpr std::int32_t kLags[] = {1};
constexpr double kOmega = 0.1, kAlpha = 0.2, kPsi = 0.3, kBeta = 0.6, kTheta = -0.4, kLambda = 0.8;
constexpr double kLaggedVariance = 1.7;

struct RecursionCase {
  const char* title;
  VarianceModelType type;
  double e;  // the lagged innovation, or the missing value
  double expected_h;
};

void PrintTo(const RecursionCase& c, std::ostream* out) { *out << c.title; }

// The model and a parameter vector of it, the blocks at their layout's places.
struct OneLagModel {
  variance::VarianceModelSettings s;
  variance::ParameterLayout layout;
  std::vector<double> theta;
  explicit OneLagModel(VarianceModelType type) {
    s.type = type;
    s.arch_lags = kLags;
    s.garch_lags = kLags;
    layout = variance::ParameterLayout::For(s);
    theta.assign(static_cast<std::size_t>(layout.count), 0.0);
    theta[static_cast<std::size_t>(layout.omega)] = kOmega;
    theta[static_cast<std::size_t>(layout.arch)] = kAlpha;
    theta[static_cast<std::size_t>(layout.garch)] = kBeta;
    if (s.HasSecondSet()) theta[static_cast<std::size_t>(layout.second)] = kPsi;
    if (layout.theta >= 0) theta[static_cast<std::size_t>(layout.theta)] = kTheta;
    if (layout.lambda >= 0) theta[static_cast<std::size_t>(layout.lambda)] = kLambda;
  }
};

// The windows before the step: one lag of innovation and variance.
variance::RecursionState WindowsOf(const OneLagModel& m, double e) {
  variance::RecursionState st;
  st.Size(m.s);
  const bool squares = m.s.Process().linear_in_squares;
  st.arch_window[0] = IsMissingValue(e) || !squares ? e : e * e;
  st.variance_window[0] = kLaggedVariance;
  st.gap_counter = 1;
  return st;
}

// h of the step at parameter vector theta, NaN when the step refuses.
double StepAt(const OneLagModel& m, const std::vector<double>& theta, const variance::RecursionState& st) {
  const variance::VarianceParameters p = variance::VarianceParameters::Read(m.s, m.layout, theta);
  double h = 0;
  if (!m.s.Process().step(m.s, p, st, p.omega, h)) return std::nan("");
  return h;
}

// The quantity the recursion runs on.
double RecursionQuantity(const variance::VarianceProcess& process, double h, double lambda) {
  if (process.log_variance) return std::log(h);
  if (process.power_of_variance) return std::pow(h, lambda);
  return h;
}

const double kH = kLaggedVariance;
const double kZ = -0.5 / std::sqrt(kLaggedVariance);

const RecursionCase kCases[] = {
    {"garch", VarianceModelType::kGarch, -0.5, kOmega + kAlpha * 0.25 + kBeta* kH},
    {"egarch_negative", VarianceModelType::kEgarch, -0.5,
     std::exp(kOmega + kAlpha * (kTheta * kZ + std::abs(kZ) - std::sqrt(2 / M_PI)) + kBeta * std::log(kH))},
    {"egarch_missing", VarianceModelType::kEgarch, MissingValue(), std::exp(kOmega + kBeta * std::log(kH))},
    {"qgarch", VarianceModelType::kQgarch, -0.5, kOmega + kAlpha*(-0.5 - kPsi) * (-0.5 - kPsi) + kBeta* kH},
    {"qgarch_missing", VarianceModelType::kQgarch, MissingValue(),
     kOmega + kAlpha*(kPsi* kPsi + kH) + kBeta* kH},
    {"tgarch_negative", VarianceModelType::kTgarch, -0.5, kOmega + (kAlpha + kPsi) * 0.25 + kBeta* kH},
    {"tgarch_positive", VarianceModelType::kTgarch, 0.5, kOmega + kAlpha * 0.25 + kBeta* kH},
    {"tgarch_missing", VarianceModelType::kTgarch, MissingValue(),
     kOmega + (kAlpha + kPsi / 2) * kH + kBeta* kH},
    {"pgarch_negative", VarianceModelType::kPgarch, -0.5,
     std::pow(kOmega + kAlpha * std::pow(0.5 + kPsi * 0.5, 2 * kLambda) + kBeta * std::pow(kH, kLambda),
              1 / kLambda)},
    {"pgarch_missing", VarianceModelType::kPgarch, MissingValue(),
     std::pow(kOmega +
                  kAlpha / 2 * std::pow(kH, kLambda) *
                      (std::pow(1 + kPsi, 2 * kLambda) + std::pow(1 - kPsi, 2 * kLambda)) +
                  kBeta * std::pow(kH, kLambda),
              1 / kLambda)},
};

class ProcessRecursion : public ::testing::TestWithParam<RecursionCase> {};

TEST_P(ProcessRecursion, StepFollowsTheProcessEquation) {
  const RecursionCase& c = GetParam();
  const OneLagModel m(c.type);
  const variance::RecursionState st = WindowsOf(m, c.e);
  EXPECT_NEAR(StepAt(m, m.theta, st), c.expected_h, 1e-13 * c.expected_h);
}

TEST_P(ProcessRecursion, DirectTermsArePartialDerivativesOfTheStep) {
  const RecursionCase& c = GetParam();
  const OneLagModel m(c.type);
  const variance::RecursionState st = WindowsOf(m, c.e);
  const variance::VarianceParameters p = variance::VarianceParameters::Read(m.s, m.layout, m.theta);
  variance::DerivativeRingState rings;
  rings.Size(m.s);
  rings.Start();
  rings.terms.Clear();
  m.s.Process().step_derivative(m.s, m.layout, p, st, 1, rings);
  std::map<std::int32_t, double> gathered;
  for (const variance::DirectTerm& d : rings.terms.Direct()) gathered[d.index] += d.value;
  ASSERT_FALSE(gathered.empty());
  const auto lambda_of = [&](const std::vector<double>& theta) {
    return m.layout.lambda >= 0 ? theta[static_cast<std::size_t>(m.layout.lambda)] : 1.0;
  };
  for (std::int32_t j = 0; j < m.layout.count; ++j) {
    if (j == m.layout.omega) continue;  // the common terms' (1), not the step's
    const double step = 1e-6;
    std::vector<double> up = m.theta, down = m.theta;
    up[static_cast<std::size_t>(j)] += step;
    down[static_cast<std::size_t>(j)] -= step;
    const double x_up = RecursionQuantity(m.s.Process(), StepAt(m, up, st), lambda_of(up));
    const double x_down = RecursionQuantity(m.s.Process(), StepAt(m, down, st), lambda_of(down));
    const double numeric = (x_up - x_down) / (2 * step);
    EXPECT_NEAR(gathered[j], numeric, 1e-7 * (1 + std::abs(numeric))) << "parameter " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProcess, ProcessRecursion, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RecursionCase>& param_info) {
                           return param_info.param.title;
                         });

}  // namespace
}  // namespace kestrel

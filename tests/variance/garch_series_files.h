#pragma once
// The series files of the GARCH fit tests, read for the oracle's likelihood
// (tests/variance/garch_oracle.h); and that likelihood for a PGARCH(1,1)
// fit of `model y = / garch=(q=1,p=1,type=pgarch) [dist=t]` at the
// estimates table's order: Intercept, PARCHA0, PARCHA1, PARCHB1, PGARCH1,
// LAMBDA[, TDFI], and for the QGARCH and PGARCH fits with two ARCH lags
// and a regressor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/variance/garch_oracle.h"

namespace kestrel::garch_series_files {

namespace go = garch_oracle;

// The rows of a fixture whose one column is the response (header `y`).
inline go::Data Read(const std::string& fixture) {
  const std::filesystem::path path = std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" /
                                     fixture;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  std::getline(in, line);  // y
  go::Data d;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    d.x.push_back({1.0});
    d.y.push_back(std::stod(line));
    d.z.push_back({});
  }
  return d;
}

// The rows of a file laid out as examples/data/garch.csv (day, x, r), for
// `model r = x`: the design [1, x] and the response r.
inline go::Data ReadDayXr(const std::filesystem::path& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  std::getline(in, line);  // day,x,r
  go::Data d;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::stringstream fields(line);
    std::string day, x, r;
    std::getline(fields, day, ',');
    std::getline(fields, x, ',');
    std::getline(fields, r, ',');
    d.x.push_back({1.0, std::stod(x)});
    d.y.push_back(std::stod(r));
    d.z.push_back({});
  }
  return d;
}

// The least-squares MSE of the intercept-only fit: the pre-sample variance.
inline double Mse(const go::Data& d) {
  double mean = 0;
  for (double y : d.y) mean += y;
  mean /= static_cast<double>(d.y.size());
  double sse = 0;
  for (double y : d.y) sse += (y - mean) * (y - mean);
  return sse / static_cast<double>(d.y.size() - 1);
}

// The oracle's log L at the estimates; NaN where it cannot be formed.
inline double OracleAt(const go::Data& d, double s0, bool student, const std::vector<double>& p) {
  go::Model m = go::OneLagOfEach(go::Kind::kPgarch, {p[0]}, p[1], p[2], p[4], s0);
  m.psi = {p[3]};
  m.lambda = p[5];
  m.student = student;
  if (student) m.nu = 1.0 / p[6];
  const go::Answer a = go::Evaluate(m, d);
  return a.ok ? a.ll : go::kNaN;
}

// The oracle's log L of a QGARCH or PGARCH fit of `model r = x /
// garch=(q=2,p=1,type=...)` at the estimates table's order: Intercept, x,
// the ARCH constant, the two lags' coefficients, the two lags' shifts, the
// GARCH coefficient and for PGARCH LAMBDA; NaN where it cannot be formed.
inline double TwoArchLagsOracleAt(go::Kind kind, const go::Data& d, double s0, const std::vector<double>& p) {
  go::Model m;
  m.kind = kind;
  m.arch_lags = {1, 2};
  m.garch_lags = {1};
  m.b = {p[0], p[1]};
  m.omega = p[2];
  m.alpha = {p[3], p[4]};
  m.psi = {p[5], p[6]};
  m.beta = {p[7]};
  if (kind == go::Kind::kPgarch) m.lambda = p[8];
  m.s0 = s0;
  m.whiten = false;
  const go::Answer a = go::Evaluate(m, d);
  return a.ok ? a.ll : go::kNaN;
}

}  // namespace kestrel::garch_series_files

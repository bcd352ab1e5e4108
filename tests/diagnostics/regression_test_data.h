#pragma once
// Test rows for the regression tests of the series test engine: a model
// with an intercept and random regressors, its rows laid out as the engine
// reads them (regressors, then the response), and the same rows as an
// oracle regression over the complete rows.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "diagnostics/series_test_request.h"
#include "module/host/reported_message.h"
#include "tests/diagnostics/regression_oracle.h"

namespace kestrel::diagnostics_test {

struct ModelRows {
  std::int32_t k = 0;
  std::vector<double> flat;  // n rows of k + 1 values
  Regression all;            // every row (missing ones included)

  std::int32_t n() const { return static_cast<std::int32_t>(all.rows()); }

  // The complete rows as an oracle regression.
  Regression Complete() const {
    Regression out;
    for (std::size_t i = 0; i < all.rows(); ++i) {
      if (std::isnan(all.y[i])) continue;
      out.x.push_back(all.x[i]);
      out.y.push_back(all.y[i]);
    }
    return out;
  }

  // Makes row i (0-based) missing: its response becomes NaN.
  void DropRow(std::size_t i) {
    all.y[i] = std::numeric_limits<double>::quiet_NaN();
    flat[i * static_cast<std::size_t>(k + 1) + static_cast<std::size_t>(k)] = all.y[i];
  }
};

struct ModelShape {
  std::int32_t n = 60;
  std::int32_t k = 3;          // intercept included
  double ar = 0;               // AR(1) coefficient of the errors (usual sign)
  double square_effect = 0;    // adds this times x_1^2 to the response
  std::int32_t break_at = -1;  // rows from here on get shifted coefficients
  std::uint32_t seed = 20261215;
};

inline ModelRows MakeModelRows(const ModelShape& shape) {
  std::mt19937 generator(shape.seed);
  std::uniform_real_distribution<double> uniform(-2.0, 2.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  ModelRows rows;
  rows.k = shape.k;
  double error = 0;
  for (std::int32_t i = 0; i < shape.n; ++i) {
    std::vector<double> x(static_cast<std::size_t>(shape.k));
    x[0] = 1.0;
    for (std::int32_t j = 1; j < shape.k; ++j) x[static_cast<std::size_t>(j)] = uniform(generator);
    error = shape.ar * error + normal(generator);
    double y = error;
    const bool after_break = shape.break_at >= 0 && i >= shape.break_at;
    for (std::int32_t j = 0; j < shape.k; ++j)
      y += (after_break ? 2.0 : 1.0) * (0.5 + j) * x[static_cast<std::size_t>(j)];
    if (shape.k > 1) y += shape.square_effect * x[1] * x[1];
    for (double v : x) rows.flat.push_back(v);
    rows.flat.push_back(y);
    rows.all.x.push_back(x);
    rows.all.y.push_back(y);
  }
  return rows;
}

// A request over the rows in memory with its findings collected.
struct RecordedRequest {
  SeriesTestRequest request;
  Findings findings;

  RecordedRequest(SeriesTestKind kind, ModelRows& rows) {
    request.test_kind = kind;
    request.findings = &findings;
    request.rows_in_memory = true;
    request.row_buffer = rows.flat;
    request.nobs = rows.n();
    request.regressor_count = rows.k;
    request.response_count = 1;
  }
  RecordedRequest(const RecordedRequest&) = delete;
  RecordedRequest& operator=(const RecordedRequest&) = delete;

  // The findings as the log would receive them (their texts held by
  // `findings`).
  std::vector<ReportedMessage> Messages() const {
    std::vector<ReportedMessage> out;
    for (const Finding& finding : findings.Items()) out.push_back(finding.AsReported());
    return out;
  }

  std::set<int> Numbers() const {
    std::set<int> out;
    for (const Finding& finding : findings.Items()) out.insert(finding.number);
    return out;
  }
};

}  // namespace kestrel::diagnostics_test

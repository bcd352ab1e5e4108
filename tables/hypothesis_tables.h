#pragma once
// The tables of restrictions and TEST hypotheses: Restrict (the Lagrange
// multiplier of every restriction of a least-squares fit), WaldTest, FTest
// and TestResults.
#include <cstdint>
#include <span>
#include <string>

#include "interface/output_delivery.h"

namespace kestrel {

// One restriction row: the multiplier v and its standard error s as the
// sweep left them, and whether the restriction row was swept.
struct RestrictRowInput {
  std::string label;
  double multiplier = 0;
  double std_error = 0;
  bool swept = true;
};
// Rows show DF -1 and LValue = -v, t = -v / s; an unswept row DF 0 and
// missing values.
void WriteRestrictTable(nuv::OutputManager* manager, std::span<const RestrictRowInput> rows,
                        std::int32_t error_df);

struct WaldTableInput {
  std::string title;        // the "Test" cell: at most 32 characters
  std::string label;        // the hypothesis label: the table is "<label> Results"
  std::int32_t number = 0;  // without a label the table is "Test <number> Results"
  std::int32_t df = 0;      // the equation count
  double statistic = 0;
  double p_value = 0;
};
void WriteWaldTestTable(nuv::OutputManager* manager, const WaldTableInput& input);

struct FTableInput {
  std::string title;
  std::string label;  // as in WaldTableInput
  std::int32_t number = 0;
  std::int32_t numerator_df = 0;
  std::int32_t denominator_df = 0;
  double numerator_mean_square = 0;
  double denominator_mean_square = 0;  // missing: no MS column
  double f = 0;
  double p_value = 0;
};
void WriteFTestTable(nuv::OutputManager* manager, const FTableInput& input);

// The statistic of a TestResults row; its Type cell is the catalogue text
// of the kind.
enum class TestResultType : std::uint8_t { kWald, kLikelihoodRatio, kLagrangeMultiplier };

struct TestResultRow {
  std::string test;  // row label
  TestResultType type = TestResultType::kWald;
  double statistic = 0;
  double p_value = 0;
  std::string equation;  // the compact equation text
};
void WriteTestResultsTable(nuv::OutputManager* manager, std::span<const TestResultRow> rows);

}  // namespace kestrel

#pragma once
// MERLIN's RESTRICT and TEST statements compiled into linear equations over
// the design columns of the MODEL statement before them, the restriction
// rows they add to the least-squares fit, and the tests and tables of the
// TEST statements.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "estimation/linear_restrictions.h"
#include "estimation/ols_pass.h"
#include "procedure/restrictions/tested_fit.h"
#include "tables/hypothesis_tables.h"

namespace kestrel {

struct ModelRunState;
struct StepRunState;

struct RunState;
struct CompiledLinearStatement;

// Sum of coefficient x parameter of the column = right-hand side; a
// variable met several times in one equation has one term.
struct LinearEquation {
  std::int32_t term_count;
  std::int32_t* columns;    // design column of each term
  std::int32_t* variables;  // variable number of each term (0 INTERCEPT)
  double* coefficients;
  double rhs;
};
static_assert(sizeof(LinearEquation) == 40);

namespace merlin_test_type {
inline constexpr std::int32_t kF = 1;
inline constexpr std::int32_t kWald = 2;
}  // namespace merlin_test_type

// What a compiled statement holds behind its list node.
struct CompiledStatementBody {
  const char* label;  // the statement's label, or "RESTRICT" for RESTRICT
  std::int32_t label_length;
  std::int32_t test_type;  // TEST: 1 F, 2 Wald
  LinearEquation* equations;
};

// One equation as the compiler builds it, before its columns are known.
struct EquationTerms {
  std::vector<std::int32_t> variables;
  std::vector<double> coefficients;
  double rhs = 0;
};

// Turns a statement's token codes (-1 "+", -2 "-", -3 a constant, -4 "=",
// -5 end of an equation, 0 INTERCEPT, > 0 a variable number) and its number
// list into equations (left terms - right terms) = (right constants - left
// constants); a = b = c gives a = b and b = c, an equation without "=" says
// its sum is 0.
std::vector<EquationTerms> CompileEquations(std::span<const std::int32_t> tokens,
                                            std::span<const double> numbers);

// The design columns of a model's restriction rows: the end restrictions of
// its distributed-lag terms, then its compiled RESTRICT equations. Writes
// rows E .. E + A - 1 of the bordered cross products.
RestrictionRowWriter MerlinRestrictionRows(ModelRunState& run, const PdlModel* pdl);

// Whether the model's restriction rows (`restriction_rows` of them, over
// `design_columns` design columns with the response last) can hold
// together: false, after message 328/8101 naming the RESTRICT equation,
// when one contradicts the rows before it (the sweep would drop it without
// a word and fit the others); a RESTRICT equation that repeats them gets
// warning 328/8102 and is fitted with DF 0.
bool MerlinRestrictionsConsistent(ModelRunState& run, const PdlModel* pdl, int design_columns,
                                  int restriction_rows);

// The label of each restriction row: the lag label of lag -1 and of lag
// L + 1 of each end-restricted term, then the label of each RESTRICT
// statement once per equation.
std::vector<std::string> MerlinRestrictionLabels(ModelRunState& run, const PdlModel* pdl);

// The WaldTest or FTest table of every TEST statement of the current model,
// on the fit's estimates (intercept first, then the design columns) and its
// swept matrix: after least squares, and again after the final fit of a
// model with autoregressive errors. The step's input names the variables
// of a TEST whose equations are singular at the estimates.
void WriteMerlinTests(nuv::OutputManager* manager, const StepRunState& step, const ModelRunState& run,
                      const TestedFit& tested);
void WriteMerlinTests(nuv::OutputManager* manager, const StepRunState& step, const ModelRunState& run,
                      const OlsFit& ols);

}  // namespace kestrel

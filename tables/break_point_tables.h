#pragma once
// The seven tables of the structural-change break-point tests (BP=), written
// from the results that the break-point extension left in the problem
// record: the fit of each model with 0 .. M breaks, the break dates with
// their confidence intervals, the sup-F, UDmax, WDmax and sequential tests,
// and the parameter estimates of each regime of the models PRINTEST= picks.
// Dates in the record are 0-based row indexes; the tables show them 1-based.
#include <cstdint>
#include <span>

#include "interface/host_object.h"
#include "interface/output_delivery.h"
#include "interface/scbp_problem.h"
#include "tables/parameter_estimates_input.h"

namespace kestrel {

// Which models ParameterEstimatesSCBP shows: l = first .. last (none when
// last < first). PRINTEST=SEQ with every sequential test rejecting picks M
// and sets `no_sequential_stop`.
struct BreakModelChoice {
  std::int32_t first = 0;
  std::int32_t last = -1;
  bool no_sequential_stop = false;
};
BreakModelChoice ChooseBreakModels(const nuv::ScbpProblem& problem);

// What the estimates table reads of the model besides the record.
struct BreakEstimatesInput {
  std::span<const RegressorRowInput> regressors;  // entry 0 the intercept
  std::span<const ClassColumnInput> class_columns;
  bool noint = false;
  std::int32_t name_print_width = 0;
  std::int32_t longest_regressor_name = 0;
  std::int32_t label_print_width = 0;
  nuv::Handle input_data_set = nullptr;  // for the variables' labels
  std::int32_t ols_error_df = 0;         // of the model's least-squares fit
};

// FitSummarySCBP and BreakDatesSCBP.
void WriteBreakFitSummary(nuv::OutputManager* manager, const nuv::ScbpProblem& problem);
// SupFSCBP, UDmaxFSCBP, WDmaxFSCBP and SeqFSCBP.
void WriteBreakTests(nuv::OutputManager* manager, const nuv::ScbpProblem& problem);
// ParameterEstimatesSCBP for the chosen models. Estimates below 1.11e-16 in
// magnitude become 0 and standard errors without a value become missing in
// the record.
void WriteBreakEstimates(nuv::OutputManager* manager, nuv::ScbpProblem& problem,
                         const BreakEstimatesInput& input, const BreakModelChoice& choice);

}  // namespace kestrel

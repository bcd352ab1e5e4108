#pragma once
// The output of the Durbin-Watson section of the fit summary: the DWTest
// table of the statistics of orders 1 to DW= and, with exact p-values (the
// procedure computes them), their Pr < DW and Pr > DW with the notes on
// missing and clamped p-values.
#include <cstdint>
#include <span>

#include "interface/output_delivery.h"
#include "tables/fit_summary.h"

namespace kestrel {

struct DurbinWatsonTableInput {
  std::span<const double> statistics;  // orders 1 .. m
  std::span<const double> pvalues;     // Pr < DW per order, missing where not computed
  // Pr > DW per order where it was computed as a tail of its own (empty or
  // missing: 1 - Pr < DW).
  std::span<const double> upper_pvalues;
  bool exact = false;  // the p-values are shown (DWPROB, and they could be computed)
  // DW= was given: a single statistic is shown in the table too, not only as
  // the fit summary's entry.
  bool order_given = false;
  std::int32_t clamped_orders = 0;  // orders whose p-value was clamped into [0, 1]
};

// Closes the fit summary, then writes the table unless it would show a
// single statistic without p-values that DW= did not ask for (the fit
// summary's entry shows it), and after exact p-values their notes.
void WriteDurbinWatsonTable(nuv::OutputManager* manager, const DurbinWatsonTableInput& input,
                            FitSummaryFrame& frame);

}  // namespace kestrel

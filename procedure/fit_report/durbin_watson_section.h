#pragma once
// The Durbin-Watson section of the fit summary: the statistics of orders 1
// to DW= and, with DWPROB, their exact p-values Pr < DW and Pr > DW, as the
// DWTest table (or, for a single statistic without DWPROB, only the fit
// summary's entry), with its notes. The procedure computes the p-values
// from the model's series passes; tables/durbin_watson_table writes them.
//
// The p-values come by one of two routes: samples with at least 30 more
// observations than design columns (and every LDW request) stream the
// design rows through the characteristic-function inversion
// (DurbinWatsonPValues); smaller samples go to the series test engine's
// explicit-eigenvalue test (kind 20). After an AR fit the rows are those
// of the plain AR filter, or with LDW the exact-transformed rows with the
// lagged residuals, whose statistics then replace the model's.
namespace kestrel {

struct RunState;
struct FitSummaryFrame;

// `exact_fit`: the fit reproduces its response, so the statistics are
// ratios of rounding noise: they show as missing, without p-values.
void WriteDurbinWatsonSection(RunState& run, FitSummaryFrame& frame, bool exact_fit);

}  // namespace kestrel

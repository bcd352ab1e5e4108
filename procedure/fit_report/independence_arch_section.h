#pragma once
// The independence and ARCH sections of the fit summary.
//
// Independence (BDS, VNRRANK, RUNS, TP): each test runs on the series its
// Z= option names: the response (Y) and the ordinary-least-squares
// residuals (RO) in the first fit summary of a model, the residuals of the
// later fits (R, RM, SR) in the later ones. Tables go into one group
// "TestingForIndependence" per fit summary call.
//
// ARCH (ARCHTEST with QLM, LK, WL): on the residuals of the ordinary-least-
// squares fit (ARCHTest) in the first call, and on those of the fit with
// autoregressive errors (ARCHTestAR) in a later call of a model that has
// them; models with fewer than 13 observations get no ARCH table.
namespace kestrel {

struct RunState;
struct FitSummaryFrame;

void WriteIndependenceAndArchSection(RunState& run, FitSummaryFrame& frame);

// Whether a series of Z= code `code` (1 Y, 2 R, 3 RM, 4 SR, 5 RO) belongs to
// the first fit summary call of a model (Y and RO) or to the later ones.
bool SeriesBelongsToCall(int code, bool first_fit);

}  // namespace kestrel

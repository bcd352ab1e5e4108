#pragma once
// One likelihood problem solved on the path the step chose: the module's
// own optimiser, or the host's engine. The engine is an interior-point
// method that can stop short of a maximum where the likelihood is not
// smooth (PGARCH with a small power has cusps wherever a residual is 0);
// when it ends without convergence (questionable, or failed after the run
// started), the own optimiser is run from the same start, and its end
// replaces the engine's when it converged at a likelihood at least as
// high. A failed engine run's likelihood is evaluated anew at its end
// (the engine leaves none for it): an engine fails on its first
// evaluation at a start outside the feasible set where the likelihood is
// not defined (TYPE=STATIONARY with ARCH and GARCH start coefficients
// summing above 1), which the own optimiser moves into the feasible set
// before its first step. Where the likelihood has kinks (EGARCH's |z| term, PGARCH's power
// of |e|) it can have more than one maximum, and the two methods, from the
// same start, can end at different ones: there the own optimiser is run
// after every engine run, and its end is taken when it converged at a
// clearly higher likelihood, so that the default path is never the worse
// of the two. An engine run that ended at the iteration limit or the
// function-call limit the engine chose itself (no MAXITER= nor call limit
// written; it crawled along a kink or a ridge) is treated as stopped short:
// the own optimiser's converged end replaces it when at least as high, and
// its unconverged end when clearly higher. On a smooth likelihood a converged
// engine run is kept as it is: the second run costs only where the engine
// already failed.
//
// The own optimiser alone (OPTIMIZER=NLP) can stop at the lower of two
// maxima of a kinked likelihood too. Its kinks lie where a residual is 0,
// that is in the mean parameters: a first run moves them while the
// variance parameters are still far from their end (the first step takes
// the ARCH terms from their start of 1e-6 to about 0.5), and a kink
// (EGARCH's |z|, which raises the next variances) can hold them where they
// were taken. So on a kinked likelihood the own optimiser is run a second
// time from the start's mean parameters with the variance parameters of the
// first run's end, that is the start the first run would have had with the
// variance model the data ask for; its end is taken when it converged at a
// clearly higher likelihood, and otherwise nothing of it is shown. As a
// kink's gradient is not 0, the second run is tried only where the first
// ended without meeting a gradient test.
//
// Where the model has two or more GARCH lags the own optimiser is not
// given the ARCH(infinity) weight constraints: the likelihood refuses the
// points where a weight is negative. Where the maximum lies on such a
// boundary (GARCH1 = 0 with one ARCH lag, where the weight GARCH1 x ARCH1
// binds) every step towards it is cut back at a refused point, the steps
// shrink, and the run stops on the small change of the objective with a
// gradient far from 0 (the ARCH terms never leave their start). So when the
// path's end, with the weights unenforced, met no gradient test (the own
// optimiser stopped on a small change, or the engine's run was
// questionable), the own optimiser runs again from the same start with the
// weights as nonlinear constraints (sequential quadratic programming); its
// end is taken when it converged at a clearly higher likelihood. Where it
// only reached a clearly higher point without converging, the first end
// is not a maximum: an own-optimiser end the change tests accepted is
// then reported as questionable instead.
//
// A problem whose start is off its linear equality rows (an integrated
// GARCH model) is started from different points by the two methods: the
// own optimiser moves the start onto the rows, the engine does not. There
// too the own optimiser runs after a converged engine run and its end is
// taken when clearly higher (equality_rows_start.h). A run made only to
// compare maxima reports what its preparation found only when its end is
// taken.
//
// Last, on both paths alike, a GARCH-family end is checked against two
// points the fit can easily know (second_starts.h): an end that holds the
// first ARCH or GARCH coefficient at its bound 0 is followed by a run of
// the own optimiser from that end with the coefficient moved well into
// the interior; a model with further ARCH or GARCH lags is run with those
// held at 0 (the model with one lag of each it contains), and where that
// fit ends clearly higher than the path's end, the full model runs again
// from it. Such a second run's end is taken when it converged at a clearly
// higher likelihood; otherwise nothing of it is shown, except where it
// reached a clearly higher point without converging: the path's end is
// kept, and a warning says that it is not the highest point known and
// that a larger limit may let that run converge. Neither run is made
// after INITIAL= (the user chose the start) or after an end at MAXTIME=;
// after an end at an iteration or call limit a second run must converge
// within the same limits. A GARCH(1,1) model that ends in the interior
// takes none of them. Last, a converged end of a model with one ARCH and
// one GARCH lag is compared with a small grid of their values (four
// likelihood evaluations, twelve for EGARCH; grid_second_start.h): when a
// grid point lies clearly above the end, or the end holds a first lag
// coefficient at its bound 0, the own optimiser runs from the best grid
// point, and its end is taken as a second start's is. An end whose GARCH1
// holds most of its persistence gets two more points, of a high
// persistence almost all in GARCH1, and a run from the better of them when
// it lies above the end or less than 0.5 below it. A PGARCH end within
// 0.01 of the edge |PARCHB1| = 1 of the power term gets a point with
// PARCHB1 back at 0.5 and LAMBDA at 0.3, and a run from it whatever the
// likelihood there. The same grid follows an end at an iteration or call
// limit (the engine's own or MAXITER=; only such ends pay for it): the own
// optimiser runs from the best point of all grids whatever the likelihood
// there, since a run stopped at its limit is no maximum a grid point must
// clear, and its end is taken when it converged clearly higher (its status
// is then that run's; the note gives both values and the limit the first
// run stopped at). Where that run only reached a clearly higher point
// without converging, the end at the limit stays and the log says that a
// higher point is known. Each grid is a row of grid_kinds.h. The model's fit
// under a TEST hypothesis is solved here too, with the same second starts;
// where one only reached a higher point, that fit is no maximum to form LR
// with (likelihood_hypothesis_statistics.h).
#include <limits>

#include "optimizer/entry/optimizer_engine.h"
#include "optimizer/entry/optimizer_entry.h"
#include "variance/grid_kinds.h"
#include "variance/likelihood_convergence.h"
#include "variance/second_starts.h"

namespace kestrel::variance {

// Whether the likelihood is smooth in its parameters, or has kinks where
// separate maxima are found on the data.
enum class LikelihoodShape { kSmooth, kKinked };

struct LikelihoodSolve {
  optimizer::OptimizerOutcome outcome;
  // The engine whose limits and status the run end is read with: the
  // request's engine, or null when the own optimiser's end was taken.
  const optimizer::OptimizerEngine* engine = nullptr;
  // The time limit (seconds) the own optimiser's run went by, when its end
  // was taken (an engine names its own).
  double time_limit = std::numeric_limits<double>::infinity();
  // The engine stopped short and the own optimiser's converged end
  // replaced it.
  bool own_optimiser_replaced_engine = false;
  // The engine stopped short a little above the own optimiser's converged
  // end, by no more than the accuracy of the convergence tests (1e-6 of
  // log L): the same maximum, and the own optimiser's end replaced the
  // engine's. `lower_log_likelihood` is the own optimiser's end,
  // `higher_log_likelihood` where the engine stopped.
  bool own_optimiser_matched_engine = false;
  // The engine stopped short and the own optimiser did not converge
  // either, but stopped clearly higher: its end replaced the engine's.
  bool own_optimiser_higher_unconverged = false;
  // ... higher only within the accuracy of the convergence tests.
  bool own_optimiser_only_slightly_higher = false;
  // The engine converged at a lower maximum than the own optimiser's, whose
  // end replaced it.
  bool own_optimiser_found_higher_maximum = false;
  // Own optimiser alone: the second run, from the start's mean parameters
  // and the first end's variance parameters, converged at a clearly higher
  // maximum, and its end replaced the first run's.
  bool second_run_found_higher_maximum = false;
  // With either: log L at the end set aside and at the end taken, in the
  // problem's units (see `own_optimiser_matched_engine` for that case).
  double lower_log_likelihood = 0;
  double higher_log_likelihood = 0;
  // The run with the ARCH(infinity) weights enforced converged at a
  // clearly higher maximum, and its end replaced the path's.
  bool weights_run_found_higher_maximum = false;
  // The run with the weights enforced reached a clearly higher point
  // without converging: the path's end, which met no gradient test, is
  // reported as questionable.
  bool weights_run_showed_no_maximum = false;
  // A second start (second_starts.h) converged at a clearly higher
  // maximum, and its end replaced the path's: from the end with the first
  // ARCH or GARCH coefficient moved off its bound 0, or from the fit of the
  // model with one lag of each. Their notes' log L values: the end set
  // aside, the nested fit's, and the end taken, in the problem's units.
  bool start_off_bound_found_higher_maximum = false;
  // That end held the coefficient just above the bound, where log L is no
  // lower than at the bound (second_starts.h).
  bool end_near_bound = false;
  bool nested_start_found_higher_maximum = false;
  struct SecondStartLikelihoods {
    double set_aside = 0;
    double nested = 0;
    double taken = 0;
  };
  SecondStartLikelihoods off_bound_log_likelihoods;
  SecondStartLikelihoods nested_log_likelihoods;
  // The run from the best point of the grid search after a converged end
  // of a model with one ARCH and one GARCH lag (grid_second_start.h)
  // converged at a clearly higher maximum, and its end replaced the
  // path's: the end set aside, the grid point's log L (in `nested`) and
  // the end taken.
  bool grid_start_found_higher_maximum = false;
  // The note of the grid kind that point was of (grid_kinds.h).
  GridStartNote grid_note = messages::kGridStartHigherMaximum;
  SecondStartLikelihoods grid_log_likelihoods;
  // The grid search ran after an end at a limit (kIterationLimit or
  // kCallLimit; kNone: after a converged end), and the run from its best
  // point converged clearly higher (`grid_start_found_higher_maximum`; its
  // end replaced the path's), or did not converge either but reached a
  // clearly higher point (`grid_start_unconverged`; the path's end stays,
  // and `grid_log_likelihoods.taken` is the point reached).
  RunEndReason grid_after_limit = RunEndReason::kNone;
  bool grid_start_unconverged = false;
  // The fit with PARCHB1 held on the edge |PARCHB1| = 1 of the power term
  // converged at a clearly higher maximum, and its end replaced the path's:
  // the end set aside, the edge (in `nested`) and the end taken.
  bool power_edge_found_higher_maximum = false;
  SecondStartLikelihoods power_edge_log_likelihoods;
  // No held end was taken, but one lay clearly above the path's end with
  // the likelihood rising further inside; the own optimiser, run on from
  // there free, converged at a clearly higher maximum, whose end replaced
  // the path's: the end set aside, the held end (in `nested`), the end
  // taken.
  bool power_edge_led_inside = false;
  SecondStartLikelihoods power_edge_inside_log_likelihoods;
  // A second start reached a clearly higher point without converging: the
  // path's end is kept, and the log says that it is not the highest point
  // known (`taken` holds the point reached, `set_aside` the end kept).
  bool second_start_higher_unconverged = false;
  SecondStartLikelihoods unconverged_log_likelihoods;
  // The own optimiser's run failed at the start it placed within its
  // bounds and rows, and was made again from the start moved onto them by
  // the least change (equality_rows_start.h).
  bool start_moved_onto_constraints = false;
  // A run of the own optimiser wrote the SQP technique's trace (kept or
  // not).
  bool technique_traced = false;
};

// What the second starts after the path's end need (second_starts.h).
struct SecondStartRequest {
  // The positions of the ARCH and GARCH coefficients; empty: no second start.
  SecondStartLayout layout;
};

// `mean_count`: the leading parameters that describe the mean (regression
// and autoregressive coefficients), whose start the own optimiser's second
// run on a kinked likelihood keeps; 0: no second run. `weights_enforced`:
// the same problem with the ARCH(infinity) weights handed to the own
// optimiser as nonlinear constraints, when `run` does not enforce them;
// null: no such run. `second_starts`: the second starts after the path's
// end; null: none.
LikelihoodSolve SolveLikelihood(const optimizer::OptimizerRequest& run, optimizer::OptimizerEngine* engine,
                                double iteration_limit, double call_limit,
                                LikelihoodShape shape = LikelihoodShape::kSmooth, int mean_count = 0,
                                const optimizer::OptimizerRequest* weights_enforced = nullptr,
                                const SecondStartRequest* second_starts = nullptr);

}  // namespace kestrel::variance

#pragma once
// The MODEL options and per-model switches the result tables read. The
// statement pass and the estimation driver fill them for the current model
// (they mirror option bytes of the model's flags); the tables write back the
// two switches they own (ols_summary_written, likelihood_form).
#include <cstdint>

namespace kestrel {

struct ModelReportOptions {
  // MODEL options
  bool noint = false;
  bool center = false;
  bool ursq = false;
  bool loglikl = false;
  bool nohqc = false;
  bool lagdep = false;
  bool normal = false;
  bool covb = false;   // also set by ALL
  bool corrb = false;  // also set by ALL
  bool stb = false;
  bool dist_t = false;  // DIST=T
  bool print = true;    // the model's print switch (clear with NOPRINT)
  // The HETERO statement has TEST=LAGRANGE.
  bool hetero_lagrange_test = false;

  // per-model switches (set by the driver around its calls)
  bool ols_summary_written = false;  // set by WriteFitSummary after the first fit
  bool summary_only = false;
  bool has_garch = false;
  bool hetero_only = false;
  bool ols_stage = false;
  bool loglik_forced = false;
  bool given_ar = false;         // the table reports the regression given the AR parameters
  bool likelihood_form = false;  // written by WriteParameterEstimates, read by the matrices
  bool bridge_covariance_delivered = false;
};

}  // namespace kestrel

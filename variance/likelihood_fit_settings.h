#pragma once
// The optimiser settings of one likelihood fit (a GARCH-family or a HETERO
// model): the technique, the quasi-Newton update, MAXITER=, CONVERGE= and
// SINGULAR=. The procedure decodes them once per MODEL statement, with the
// defaults applied there (procedure/model_decode/fit_settings_decode.h);
// the fit, the engine bridge, the restricted fits of TEST and the reports
// read this record and decide none of it again.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "interface/kestrel_options.h"
#include "optimizer/context/context_records.h"

namespace kestrel::variance {

// The technique of the run (the optimiser's own technique codes are
// optimizer::Technique's; the driver maps one to the other).
enum class GarchTechnique : std::int32_t {
  kQuasiNewton,  // QUANEW (the default); SQP when the weight constraints are enforced
  kTrustRegion,  // TRUREG: GARCH=(TR), TRUST or OPTMETHOD=TRUREG
};

struct LikelihoodFitSettings {
  GarchTechnique technique = GarchTechnique::kQuasiNewton;
  optimizer::UpdateKind update = optimizer::UpdateKind::kBfgs;  // UPDTE$=
  // MAXITER=, and whether the statement (or the PROC statement for it)
  // wrote it: the default engine takes a written limit over its own.
  int max_iterations = kestrel_options::model_default::kMaxiter;
  bool max_iterations_given = false;
  // CONVERGE= (the relative gradient criterion), and whether it was
  // written: the default engine has a default of its own.
  double converge = kestrel_options::model_default::kConverge;
  bool converge_given = false;
  double singular = kestrel_options::model_default::kSingular;  // SINGULAR=

  bool TrustRegion() const { return technique == GarchTechnique::kTrustRegion; }
};

// The option whose value the fit cannot run with ("MAXITER=", "CONVERGE="
// or "SINGULAR="), empty when every value is usable: a limit below 0, or a
// tolerance that is not a positive finite number.
inline std::string_view UnusableFitSetting(const LikelihoodFitSettings& s) {
  if (s.max_iterations < 0) return "MAXITER=";
  if (!(std::isfinite(s.converge) && s.converge > 0)) return "CONVERGE=";
  if (!(std::isfinite(s.singular) && s.singular > 0)) return "SINGULAR=";
  return {};
}

}  // namespace kestrel::variance

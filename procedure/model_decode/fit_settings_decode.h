#pragma once
// The optimiser settings of a likelihood fit (variance/likelihood_fit_settings.h)
// decoded from a MODEL statement, once per model: the technique the flags
// and OPTMETHOD= choose, UPDTE$=, MAXITER=, CONVERGE= and SINGULAR= with
// their defaults. Everything below the decode reads the record.
#include "interface/statements.h"
#include "procedure/run_state/garch_shape.h"
#include "procedure/run_state/model_settings.h"
#include "variance/likelihood_fit_settings.h"

namespace kestrel {

// `model` is the MODEL statement after the statement pass completed it
// with the PROC statement's values; `flags` are its decoded flags (the
// trust-region flag: TRUST, GARCH=(TR) or, for a HETERO model without
// GARCH part, the HETERO statement's TRUST, replaced by OPTMETHOD= when the
// statement writes it). A value the fit cannot run with is replaced by its default (the
// grammar's ranges keep such values out; UnusableFitSetting names the
// option of one that got through).
variance::LikelihoodFitSettings DecodeLikelihoodFitSettings(const nuv::ParsedStatement& model,
                                                            const ModelFlags& flags);

// The GARCH part's lag lists (Q=, P=) and STARTUP=INITONE/INITTWO of the
// same statement, once per model.
GarchShapeSettings DecodeGarchShapeSettings(const nuv::ParsedStatement& model);

}  // namespace kestrel

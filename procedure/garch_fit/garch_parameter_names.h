#pragma once
// The parameters of a model with a GARCH part as RESTRICT and TEST name
// them before its fit: the statement's AR lags, its variance model and its
// HETERO values (the preliminary fit can still drop AR lags under
// BACKSTEP; the likelihood's own names are then those of the lags kept).
#include <cstdint>
#include <span>
#include <string>

#include "estimation/ols_pass.h"
#include "interface/statements.h"
#include "procedure/restrictions/likelihood_parameter_names.h"
#include "procedure/run_state/garch_shape.h"
#include "procedure/run_state/model_settings.h"

namespace kestrel {

struct ModelStatementSlot;
struct KestrelOlsColumns;

// The HETERO values each model row carries after its design columns.
std::int32_t GarchHeteroCount(const ModelStatementSlot* slot, const KestrelOlsColumns& columns,
                              const OlsModel& ols_model);

// `regression_names`: the regression coefficients (no intercept under
// NOINT).
ParameterNameList DeclaredGarchParameterNames(const nuv::ParsedStatement& model,
                                              const GarchShapeSettings& shape, const ModelFlags& flags,
                                              const ModelSettings& settings,
                                              std::span<const std::string> regression_names,
                                              std::int32_t hetero_count);

}  // namespace kestrel

#pragma once
// Reads the distributed-lag terms of a MERLIN MODEL statement out of its
// option slots and hands the lists to ReadPdlTerms.
#include "estimation/pdl_terms.h"
#include "interface/merlin_options.h"
#include "interface/statements.h"

namespace kestrel {

// Option slots of a MERLIN MODEL statement that carry the distributed lags:
// the flat number list and the positions of the lagged regressors.
inline constexpr merlin_options::ModelSlot kPdlNumbersSlot = merlin_options::ModelSlot::kLagNumbers;
inline constexpr merlin_options::ModelSlot kPdlRegressorsSlot = merlin_options::ModelSlot::kLagTerms;

// ReadPdlTerms from the statement's regressor positions (kPdlRegressorsSlot)
// and flat number list (kPdlNumbersSlot); an absent or empty slot gives an
// empty list. The bases are built when the model is estimated, once its
// rows are known to support the lags (BuildPdlBases). The degrees it
// corrects are added to `findings` (when given), with the statement's line
// when it has one.
void ReadPdlTermsFromStatement(const nuv::ParsedStatement& model_statement, const PdlVariableName& name_of,
                               PdlModel& model, Findings* findings);

}  // namespace kestrel

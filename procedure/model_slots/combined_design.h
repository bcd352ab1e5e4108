#pragma once
// The design a KESTREL model's rows come from: the MODEL statement's effects
// followed by the effects only its HETERO statement names, so that one
// design row carries the regressors and the HETERO variables together.
#include <string_view>

#include "design/design_description.h"

namespace kestrel {

// A copy of the (unlevelized) MODEL design whose effect list is the MODEL
// effects, then every HETERO effect whose name no MODEL effect has. Both
// designs index the step's one list of CLASS and continuous variables, so
// the HETERO effects keep their meaning in the copy. Null when the pool has
// no memory.
DesignDescription* CombineModelDesigns(const DesignDescription& model, const DesignDescription* hetero,
                                       nuv::HostPool* pool);

// Index of the first effect of the design with the name (case-blind), or -1.
int FindEffectByName(const DesignDescription& design, std::string_view name);

}  // namespace kestrel

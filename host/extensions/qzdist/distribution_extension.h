#pragma once
// Host extension "qzdist": the null distributions of the Ng-Perron, BDS and
// rank von Neumann tests (interface/distribution_extension.h fixes the
// object and the slots of its routine table).
//
// The routines are plain functions of their own files; this file only
// builds the table and the object.
#include "interface/distribution_extension.h"

namespace nuvhost::qzdist {

// The extension's routine table (one for the process).
const nuv::DistributionRoutineTable& RoutineTable();

// A new extension object (the registry's factory).
nuv::ExtensionObject* MakeExtension();

}  // namespace nuvhost::qzdist

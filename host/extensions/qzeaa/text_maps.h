#pragma once
// Extension qzeaa: maps from fixed-width texts to fixed-size values.
#include "interface/design_slots.h"
#include "interface/host_object.h"

namespace nuvhost::qzeaa {

nuv::ExtensionObject* MakeExtension();

}  // namespace nuvhost::qzeaa

#pragma once
// Planted: a process's description at the ground includes the passes' header.
#include "variance/recursion_terms.h"
inline constexpr int kPlantedBase = 60;

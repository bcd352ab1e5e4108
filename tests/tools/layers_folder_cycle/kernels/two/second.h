#pragma once
// The other half of the cycle.
#include "kernels/one/first.h"

#pragma once
// A folder that includes a folder which includes it back: the check must
// refuse the cycle.
#include "kernels/two/second.h"

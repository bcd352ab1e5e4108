#pragma once
// A source tree of one header whose include names no file: the layer check
// must refuse it (SourceChecks.LayersRefuseUnresolvedInclude).
#include "optimizer/no_such_header.h"

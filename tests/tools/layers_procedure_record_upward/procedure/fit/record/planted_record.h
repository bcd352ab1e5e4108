#pragma once
// A fit's record may not include the run state that holds it.

#include "procedure/run_state/by_group_part.h"

#pragma once
// The run state stands with run_state/, above the fit's record it holds.
#include "procedure/fit/record/planted_record.h"
#include "procedure/run_state/by_group_part.h"

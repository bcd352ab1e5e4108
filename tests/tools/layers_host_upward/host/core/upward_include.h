#pragma once
// A host core file that reaches up to the program runner: the check must
// refuse it.
#include "host/program/program_runner.h"

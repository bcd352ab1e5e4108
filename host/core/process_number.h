#pragma once
// This process's number, as the names of its temporary files and of its run
// lock carry it. Asked of the system once rather than for every file a step
// makes; a child made by fork asks again, so that the names it makes carry
// its own number.
#include <sys/types.h>

namespace nuvhost {

pid_t ThisProcessNumber();

}  // namespace nuvhost

// Ipopt 3.11 times each of its tasks (every search direction, every trial
// point, every evaluation and linear solve) by its TimedTask, whose Start
// and End, inline in IpTimedTask.hpp, call Ipopt::CpuTime and
// Ipopt::SysTime: two getrusage system calls at each end. On small
// problems that run many iterations (HETERO on BY groups of a few rows,
// bench/results/hetero_tiny_groups.txt) they were about 30% of the CPU,
// more than the problem's own arithmetic. Later Ipopt versions let an
// option turn the timing off; 3.11 has none.
//
// The bridge reads none of these times: it prints no Ipopt statistics,
// keeps its own clock for MAXTIME and sets no max_cpu_time (the one Ipopt
// option that reads CpuTime; with these zeros it never fires, as at its
// default of 10^6 seconds). So this module defines both functions itself.
// Ipopt's calls to them go through its procedure linkage table, and the
// dynamic linker binds them to the first definition in libipopt's lookup
// scope: this module, which loaded libipopt, comes before it
// (tests/host_extensions/engine_module_load_test.cpp checks the binding
// in the loader's own trace). Wall-clock time (gettimeofday, no system
// call) is left to Ipopt.
#include <IpUtils.hpp>

namespace Ipopt {

__attribute__((visibility("default"))) Number CpuTime() { return 0.0; }

__attribute__((visibility("default"))) Number SysTime() { return 0.0; }

}  // namespace Ipopt

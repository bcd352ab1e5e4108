#pragma once
// The BLAS library's own threads. The module calls only vector (level 1)
// BLAS routines, on vectors of one BY group's rows; OpenBLAS splits such a
// routine over its thread pool above a few thousand elements, and after
// every split call the pool's threads spin (yielding the processor in a
// loop) for a while before they sleep: on a shared machine they take cores
// from the data-set reader's threads and from other programs, and a dot
// product's rounding would depend on the number of cores. One BLAS thread
// then, unless the user has chosen a count.
namespace nuvhost {

// Sets the environment for a BLAS library loaded later and, because
// OpenBLAS reads the environment once, when it is loaded, tells a library
// already loaded (the optimisation engine's BLAS is a dependency of this
// program, so it is loaded before main runs) through its own routine.
// Does nothing when OPENBLAS_NUM_THREADS is set. Returns whether a loaded
// library was told. Its pool's threads, started with it and never used
// with one thread, are ended.
bool UseOneBlasThreadUnlessChosen();

// Telling the library after it was loaded comes too late under a memory
// limit: the pool it started when it was loaded is already there, its
// threads retry their buffers' allocation, and ending them does not return.
// So when the user has not chosen a count, the program puts one thread in
// its environment and runs itself again from the start (through
// /proc/self/exe, with the same arguments): the library then starts with
// no pool at all. Returns only when the program is not run again: the user
// chose a count, or it cannot be run again (then the environment is as it
// was and UseOneBlasThreadUnlessChosen does what it can).
void RunAgainWithOneBlasThreadUnlessChosen(char** argv);

}  // namespace nuvhost

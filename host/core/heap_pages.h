#pragma once
// The pages the C library's heap takes from the system, faulted in at once.
//
// A step with thousands of data sets grows the heap steadily (each data
// set's object, variables, statement records: a few KB, held to the step's
// end), and each new 4 KiB page of it is faulted in by the first write to
// it, one trap at a time. Where a trap is dear (in a virtual machine: 80 MB
// touched page by page took 260-350 ms on the development machine, the same
// pages faulted in by one madvise call 21-23 ms), the pages the heap took
// since the last call are faulted in by one call (MADV_POPULATE_WRITE,
// Linux 5.14 on). Only pages the heap already holds are faulted in: the
// memory the process holds is what it would hold once it used them, at
// most the heap's free top more (glibc keeps 128 KiB there).
namespace nuvhost {

// Faults in the pages the heap has taken from the system since the last
// call (none at the first call: those were in use as the heap grew).
// Does nothing where the system cannot do it in one call.
void FaultInNewHeapPages();

}  // namespace nuvhost

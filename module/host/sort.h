#pragma once
// The host's sort engine as the module reaches it: the five engine routines
// the module places in a SortRequest (stubs that lead to table 472), the
// run of a sort with its thunks, and the bridge through which the engine
// enters its first phase.
#include "interface/sort_request.h"

namespace kestrel {

// Places the engine's five routines in the request: the first and second
// routines and the three routines of the second phase.
void PlaceHostSortRoutines(nuv::SortRequest* request);

// Runs the sort the request describes: copies the first routine to the
// first released word, makes thunks of SortCallbackBridge and (when present)
// of the second routine, runs HostSortRun, then releases the eight words
// from the last to the first and its own two thunks, clearing each. Returns
// the engine's status (negative on failure).
[[nodiscard]] int RunHostSort(nuv::SortRequest* request);

// The engine's first phase, entered through the thunk RunHostSort made:
// calls the routine in tail word 0 (clearing the word first) with the three
// arguments, then makes a thunk of every phase routine present into the
// tail word of the same index. Returns the first routine's result, or
// kNoFirstPhaseRoutine when the engine left none to call.
int SortCallbackBridge(nuv::SortRequest* request, void* first, void* second, void* third);
inline constexpr int kNoFirstPhaseRoutine = -1;

// The stubs of the engine's routines; never called by the module itself.
int HostSortRoutineA(nuv::SortRequest* request, void* first, void* second, void* third);
int HostSortRoutineB(nuv::SortRequest* request, void* first, void* second, void* third);
int HostSortRoutineC(nuv::SortRequest* request, void* first, void* second, void* third);
int HostSortRoutineD(nuv::SortRequest* request, void* first, void* second, void* third);
int HostSortRoutineE(nuv::SortRequest* request, void* first, void* second, void* third);

}  // namespace kestrel

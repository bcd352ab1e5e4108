/*
 * Sets up, runs and cleans up one host sort, with the SortRequest carrying all the state between
 * the steps. PlaceHostSortRoutines fills in the engine's routines, which must happen before
 * RunHostSort if those are the ones wanted. RunHostSort then wraps the entry points as thunks and
 * starts the engine, which comes back through SortCallbackBridge; the thunks the bridge leaves in
 * the tail words are released after the run.
 */
#include "module/host/sort.h"

#include "module/host/kernel.h"

namespace kestrel {

namespace {

nuv::ServiceRoutine AsServiceRoutine(nuv::SortRoutine routine) {
  return reinterpret_cast<nuv::ServiceRoutine>(routine);
}

// Makes a host-callable thunk of `routine` into `slot` (null when the host
// made none).
void MakeSortThunk(nuv::SortRoutine routine, nuv::SortRoutine* slot) {
  nuv::ServiceRoutine thunk = nullptr;
  // On failure the result is forced to null, so whatever the call left in `thunk` is never stored
  // as a routine.
  if (HostMakeThunk(AsServiceRoutine(routine), &thunk) != 0) thunk = nullptr;
  *slot = reinterpret_cast<nuv::SortRoutine>(thunk);
}

// A template because the tail words are void pointers while the two thunk fields are routine
// pointers.
template <typename Slot>
void ReleaseWord(Slot& word) {
  if (word == nullptr) return;
  HostRelease(reinterpret_cast<void*>(word));
  word = nullptr;
}

}  // namespace

void PlaceHostSortRoutines(nuv::SortRequest* request) {
  request->first_routine = &HostSortRoutineA;
  request->second_routine = &HostSortRoutineB;
  // Slots below kSortSecondPhaseFirst are not touched and keep what the caller put there.
  request->phase_routines[nuv::kSortSecondPhaseFirst] = &HostSortRoutineC;
  request->phase_routines[nuv::kSortSecondPhaseFirst + 1] = &HostSortRoutineD;
  request->phase_routines[nuv::kSortSecondPhaseFirst + 2] = &HostSortRoutineE;
}

int RunHostSort(nuv::SortRequest* request) {
  request->tail[nuv::kSortFirstReleasedWord] = reinterpret_cast<void*>(request->first_routine);
  MakeSortThunk(&SortCallbackBridge, &request->first_phase_thunk);
  if (request->second_routine != nullptr) MakeSortThunk(request->second_routine, &request->second_thunk);
  // The status is held until the cleanup is done, so a failed sort releases its thunks too.
  const int status = HostSortRun(request);
  for (int word = nuv::kSortTailWords - 1; word >= nuv::kSortFirstReleasedWord; --word) {
    ReleaseWord(request->tail[word]);
  }
  ReleaseWord(request->first_phase_thunk);
  ReleaseWord(request->second_thunk);
  return status;
}

int SortCallbackBridge(nuv::SortRequest* request, void* first, void* second, void* third) {
  auto routine = reinterpret_cast<nuv::SortRoutine>(request->tail[0]);
  // Cleared before the call because the word holds a plain function address, not a thunk; it stays
  // null unless something later fills it, such as phase routine 0 in the loop below.
  request->tail[0] = nullptr;
  const int result = routine != nullptr ? routine(request, first, second, third) : kNoFirstPhaseRoutine;
  // Runs whatever the first routine returned; a thunk that cannot be made leaves null in its word
  // and does not change the result.
  for (int k = 0; k < nuv::kSortPhaseRoutines; ++k) {
    if (request->phase_routines[k] == nullptr) continue;
    nuv::SortRoutine thunk = nullptr;
    MakeSortThunk(request->phase_routines[k], &thunk);
    request->tail[k] = reinterpret_cast<void*>(thunk);
  }
  return result;
}

// Real functions are needed here because the request stores their addresses; each passes its four
// arguments on unchanged.
int HostSortRoutineA(nuv::SortRequest* request, void* first, void* second, void* third) {
  return CallHost<nuv::svc::SortRoutineA>(request, first, second, third);
}
int HostSortRoutineB(nuv::SortRequest* request, void* first, void* second, void* third) {
  return CallHost<nuv::svc::SortRoutineB>(request, first, second, third);
}
int HostSortRoutineC(nuv::SortRequest* request, void* first, void* second, void* third) {
  return CallHost<nuv::svc::SortRoutineC>(request, first, second, third);
}
int HostSortRoutineD(nuv::SortRequest* request, void* first, void* second, void* third) {
  return CallHost<nuv::svc::SortRoutineD>(request, first, second, third);
}
int HostSortRoutineE(nuv::SortRequest* request, void* first, void* second, void* third) {
  return CallHost<nuv::svc::SortRoutineE>(request, first, second, third);
}

}  // namespace kestrel

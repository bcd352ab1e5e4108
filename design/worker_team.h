#pragma once
// The hand-over protocol between the reading thread and the worker threads
// of the threaded levelization and of the threaded effect-level collection.
// Each worker has four objects: go (posted by the reading thread when it
// hands over a chunk, reset by the worker when the chunk is done), failure
// (posted by the worker with its code), exit (posted by the host when the
// worker's routine returned) and stop (posted to end the worker). A chunk
// belongs to the reading thread while its worker's go is clear and to the
// worker while it is set. No lock is taken: posting and resetting an object
// order the chunk's data between the two threads.
//
// The reading thread never spins: when every worker is busy it blocks on
// the team's `changed` object, which a worker posts whenever it becomes idle
// or fails, and it re-examines the workers at least every kPollMilliseconds;
// a worker whose routine has ended without reporting counts as failed, so
// no wait outlives the workers.
#include <cstdint>

#include "interface/thread_objects.h"

namespace kestrel {

inline constexpr std::uint32_t kWorkerOutOfMemory = 0x803fc002u;
inline constexpr std::uint32_t kWorkerWaitFailed = 0x803fc009u;
// A value could not be formatted (this module's own code).
inline constexpr std::uint32_t kWorkerFormatFailed = 0x803fc00au;
inline constexpr std::int64_t kPollMilliseconds = 50;
enum [[nodiscard]] UnitFailure : int{
    kUnitOutOfMemory = 1,
    kUnitFormatFailed = 2,
};

struct WorkerLink {
  nuv::SyncObject* go = nullptr;
  nuv::SyncObject* failure = nullptr;
  nuv::SyncObject* exit = nullptr;
  nuv::SyncObject* stop = nullptr;
  nuv::ThreadObject* thread = nullptr;
  nuv::SyncObject* changed = nullptr;  // the team's, shared by every worker
};

// The work on one chunk: 0 done, 1 out of memory, 2 a value could not be
// formatted.
using WorkUnitRoutine = int (*)(void* state);

// What a worker thread runs (its argument).
struct WorkerRun {
  WorkerLink* link;
  WorkUnitRoutine unit;
  void* state;
  std::int32_t* chunk_row_count;  // cleared after every chunk
};

// Makes the four objects and starts the thread; false when any cannot be
// had (what was made is left in the link for StopWorker).
bool StartWorker(WorkerLink& link, WorkerRun* run);

// Stops a started worker and waits until its routine has returned, then
// releases its objects and thread. Returns the code the worker's failure
// object carried (0 when it did not fail). Safe on a link that was never
// (or only partly) started, and a second time.
std::uint32_t StopWorker(WorkerLink& link);

// Hands a written chunk to worker k.
inline void HandOver(WorkerLink& link) { link.go->post(link.go, 0); }

// The first idle worker, blocking while all are busy; -1 when a worker has
// failed (its code in *failure_code).
int FindIdleWorker(WorkerLink* links, int count, std::uint32_t* failure_code);

// Blocks until every worker is idle: true, or false when one failed (its
// code in *failure_code).
bool WaitUntilAllIdle(WorkerLink* links, int count, std::uint32_t* failure_code);

}  // namespace kestrel

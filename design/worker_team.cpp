#include "design/worker_team.h"

#include "module/host/debug_assert.h"
#include "module/host/threads.h"

namespace kestrel {

namespace {

// The worker thread: waits for go or stop; runs the work unit on every
// chunk handed over; reports a failed wait or a unit out of memory through
// its failure object and ends.
int WorkerMain(void* argument) {
  auto* run = static_cast<WorkerRun*>(argument);
  WorkerLink& link = *run->link;
  for (;;) {
    const nuv::WaitResult waited = WaitForEither(link.go, link.stop, nuv::kWaitForever);
    if (waited != nuv::WaitResult::kFirst && waited != nuv::WaitResult::kSecond) {
      PostObject(link.failure, kWorkerWaitFailed);
      break;
    }
    if (ObjectIsSet(link.stop)) break;
    const int unit = run->unit(run->state);
    if (unit != 0) {
      PostObject(link.failure, unit == kUnitFormatFailed ? kWorkerFormatFailed : kWorkerOutOfMemory);
      break;
    }
    *run->chunk_row_count = 0;
    ResetObject(link.go);
    PostObject(link.changed, 0);
  }
  PostObject(link.changed, 0);
  return 0;
}

// What a scan of the workers found.
enum class Scan { kIdleFound, kAllBusy, kFailed };

Scan ScanWorkers(WorkerLink* links, int count, bool want_all_idle, int* idle, std::uint32_t* failure_code) {
  bool all_idle = true;
  for (int k = 0; k < count; ++k) {
    WorkerLink& link = links[k];
    std::uint32_t code = 0;
    if (ObjectIsSet(link.failure, &code)) {
      *failure_code = code;
      return Scan::kFailed;
    }
    if (ObjectIsSet(link.exit)) {
      // Ended without a report: it can take no more chunks.
      *failure_code = kWorkerWaitFailed;
      return Scan::kFailed;
    }
    if (!ObjectIsSet(link.go)) {
      if (!want_all_idle) {
        *idle = k;
        return Scan::kIdleFound;
      }
    } else {
      all_idle = false;
    }
  }
  return want_all_idle && all_idle ? Scan::kIdleFound : Scan::kAllBusy;
}

int AwaitWorkers(WorkerLink* links, int count, bool want_all_idle, std::uint32_t* failure_code) {
  KESTREL_ASSERT(count > 0 && links != nullptr);
  nuv::SyncObject* changed = links[0].changed;
  for (;;) {
    // Cleared before the scan: a worker that turns idle after it posts
    // `changed` again, so the wait below cannot miss it.
    ResetObject(changed);
    int idle = -1;
    switch (ScanWorkers(links, count, want_all_idle, &idle, failure_code)) {
      case Scan::kIdleFound:
        return want_all_idle ? 0 : idle;
      case Scan::kFailed:
        return -1;
      case Scan::kAllBusy:
        break;
    }
    // A poll: the scan above looks again whatever the wait came to.
    static_cast<void>(WaitForEither(changed, nullptr, kPollMilliseconds));
  }
}

void ReleaseObject(nuv::SyncObject*& object) {
  if (object == nullptr) return;
  object->release(object);
  object = nullptr;
}

}  // namespace

bool StartWorker(WorkerLink& link, WorkerRun* run) {
  link.go = CreateSyncObject();
  link.failure = CreateSyncObject();
  link.exit = CreateSyncObject();
  link.stop = CreateSyncObject();
  if (link.go == nullptr || link.failure == nullptr || link.exit == nullptr || link.stop == nullptr ||
      link.changed == nullptr) {
    return false;
  }
  link.thread = CreateWorkerThread(&WorkerMain, run, link.exit);
  return link.thread != nullptr;
}

std::uint32_t StopWorker(WorkerLink& link) {
  if (link.thread != nullptr) {
    link.thread->notify(link.thread, 0, 0);
    PostObject(link.stop, 0);
    // The worker leaves after the chunk in hand; the wait is a blocking one.
    while (!ObjectIsSet(link.exit)) static_cast<void>(WaitForEither(link.exit, nullptr, kPollMilliseconds));
    link.thread->release(link.thread);
    link.thread = nullptr;
  }
  std::uint32_t code = 0;
  if (link.failure != nullptr && !ObjectIsSet(link.failure, &code)) code = 0;
  ReleaseObject(link.go);
  ReleaseObject(link.failure);
  ReleaseObject(link.exit);
  ReleaseObject(link.stop);
  return code;
}

int FindIdleWorker(WorkerLink* links, int count, std::uint32_t* failure_code) {
  return AwaitWorkers(links, count, false, failure_code);
}

bool WaitUntilAllIdle(WorkerLink* links, int count, std::uint32_t* failure_code) {
  return AwaitWorkers(links, count, true, failure_code) == 0;
}

}  // namespace kestrel

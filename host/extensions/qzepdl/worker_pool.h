#pragma once
// Host extension "qzepdl": a worker pool on std::thread. The module hands it
// a creation record naming the worker count and the routine to run; the
// pool's threads then call that routine once for every queued item, and the
// pool signals a kernel event when every item queued so far has run.
//
// The module reaches the extension and its pools only through routines at
// fixed byte offsets; the layouts below are this host's side of that
// contract.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "interface/host_object.h"

namespace nuvhost::qzepdl {

using WorkerRoutine = std::int64_t (*)(void* pool, void* item);

struct CreationRecord {
  std::int64_t workers;        // +0
  std::int64_t workers_again;  // +8
  std::int64_t one;            // +16
  WorkerRoutine routine;       // +24
  std::uint8_t reserved32[16];
  std::uint32_t tag;  // +48
  std::uint8_t reserved52[52];
};
static_assert(sizeof(CreationRecord) == 104);
static_assert(offsetof(CreationRecord, routine) == 24);
static_assert(offsetof(CreationRecord, tag) == 48);

class WorkerPool;

// The pool as the module sees it: routines at +16 (release), +24 (enqueue),
// +32 (close), +40 (after a wait), +56 (signal an event when drained).
struct PoolObject {
  void* reserved0;
  void* reserved8;
  int (*release)(PoolObject* pool);
  int (*enqueue)(PoolObject* pool, void* item, void*, void*, void*);
  int (*close)(PoolObject* pool, void*, void*, void*);
  int (*after_wait)(PoolObject* pool);
  void* reserved48;
  int (*signal_when_drained)(PoolObject* pool, void* event);
  WorkerPool* owner;
};
static_assert(offsetof(PoolObject, release) == 16);
static_assert(offsetof(PoolObject, enqueue) == 24);
static_assert(offsetof(PoolObject, close) == 32);
static_assert(offsetof(PoolObject, after_wait) == 40);
static_assert(offsetof(PoolObject, signal_when_drained) == 56);

// The extension object: release at +16, pool creation at +72.
struct ExtensionObject {
  void* reserved0;
  void* reserved8;
  int (*release)(ExtensionObject* self);
  std::uint8_t reserved24[48];
  PoolObject* (*create_pool)(ExtensionObject* self, const CreationRecord* record, void*, void*);
};
static_assert(offsetof(ExtensionObject, release) == 16);
static_assert(offsetof(ExtensionObject, create_pool) == 72);

// Largest worker count a creation record may ask for.
inline constexpr std::int64_t kMaxWorkers = 256;

class WorkerPool {
 public:
  WorkerPool(int workers, WorkerRoutine routine);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Enqueue(void* item);
  // Signals `event` (a kernel event) once every item queued so far has run;
  // at once when nothing is pending.
  void SignalWhenDrained(void* event);
  // Lets the workers finish what is queued and joins them.
  void Close();
  PoolObject* object() { return &object_; }
  int worker_count() const { return static_cast<int>(threads_.size()); }

 private:
  // One queue per worker. Items are dealt out in turn, and every batch (the
  // items queued between two drained moments) starts again with worker 0,
  // so a caller that queues the same row blocks in the same order each time
  // finds each block on the same thread, whose cache still holds it.
  struct Worker {
    std::condition_variable work_ready;
    std::deque<void*> queue;
  };
  void Run(Worker& self);

  PoolObject object_{};
  WorkerRoutine routine_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::size_t next_worker_ = 0;
  std::int64_t pending_ = 0;  // queued or running
  std::vector<void*> drained_events_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// A new extension object (the registry's factory).
nuv::ExtensionObject* MakeExtension();

}  // namespace nuvhost::qzepdl

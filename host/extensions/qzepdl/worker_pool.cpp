/*
 * Implements the pool behind a table of plain function pointers: the free functions find the
 * WorkerPool through the object's owner field and forward to it. Enqueue puts an item on one
 * worker's queue, Run takes it off, calls the routine and lowers pending_, and the worker that
 * brings pending_ to zero signals the events waiting for that moment. One mutex guards the queues,
 * the counter, the event list and the closing flag, while the routine and the signals run outside
 * it.
 */
#include "host/extensions/qzepdl/worker_pool.h"

#include "host/core/kernel_services.h"

namespace nuvhost::qzepdl {

namespace {

WorkerPool* OwnerOf(PoolObject* pool) { return pool->owner; }

// Deleting the pool joins its threads, so release blocks until the queued items have run. It must
// not be called from the pool's own routine, as that thread would then join itself.
int ReleasePool(PoolObject* pool) {
  delete OwnerOf(pool);
  return 0;
}
int EnqueueItem(PoolObject* pool, void* item, void*, void*, void*) {
  OwnerOf(pool)->Enqueue(item);
  return 0;
}
int ClosePool(PoolObject* pool, void*, void*, void*) {
  OwnerOf(pool)->Close();
  return 0;
}
int AfterWait(PoolObject*) { return 0; }
int SignalWhenDrained(PoolObject* pool, void* event) {
  if (event == nullptr) return 1;
  OwnerOf(pool)->SignalWhenDrained(event);
  return 0;
}

struct Extension {
  ExtensionObject object;
};

// The cast back is valid because the object is the first member of Extension, so both share one
// address.
int ReleaseExtension(ExtensionObject* self) {
  delete reinterpret_cast<Extension*>(self);
  return 0;
}

// Of the record, the worker count and the routine are read; a count outside 1 .. kMaxWorkers or a
// null routine gives a null pool.
PoolObject* CreatePool(ExtensionObject*, const CreationRecord* record, void*, void*) {
  if (record == nullptr || record->routine == nullptr || record->workers < 1 ||
      record->workers > kMaxWorkers) {
    return nullptr;
  }
  auto* pool = new WorkerPool(static_cast<int>(record->workers), record->routine);
  return pool->object();
}

}  // namespace

WorkerPool::WorkerPool(int workers, WorkerRoutine routine) : routine_(routine) {
  object_.release = &ReleasePool;
  object_.enqueue = &EnqueueItem;
  object_.close = &ClosePool;
  object_.after_wait = &AfterWait;
  object_.signal_when_drained = &qzepdl::SignalWhenDrained;
  object_.owner = this;
  // All workers exist before the first thread starts, and the unique_ptr keeps their addresses
  // fixed for the references the threads hold.
  for (int i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>());
  threads_.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    Worker& worker = *workers_[static_cast<std::size_t>(i)];
    threads_.emplace_back([this, &worker] { Run(worker); });
  }
}

WorkerPool::~WorkerPool() { Close(); }

void WorkerPool::Enqueue(void* item) {
  Worker* worker;
  {
    std::lock_guard lock(mutex_);
    worker = workers_[next_worker_].get();
    next_worker_ = (next_worker_ + 1) % workers_.size();
    worker->queue.push_back(item);
    ++pending_;
  }
  // A single thread waits on this condition, so notify_one is enough.
  worker->work_ready.notify_one();
}

void WorkerPool::SignalWhenDrained(void* event) {
  {
    std::lock_guard lock(mutex_);
    // The event waits for the counter to reach zero, so items queued in the meantime hold it back
    // too.
    if (pending_ != 0) {
      drained_events_.push_back(event);
      return;
    }
  }
  SignalHostEvent(event);
}

void WorkerPool::Close() {
  {
    std::lock_guard lock(mutex_);
    // A second call, such as the destructor's after an explicit close, finds the threads already
    // joined.
    if (closing_ && threads_.empty()) return;
    closing_ = true;
  }
  for (auto& worker : workers_) worker->work_ready.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void WorkerPool::Run(Worker& self) {
  for (;;) {
    void* item = nullptr;
    {
      std::unique_lock lock(mutex_);
      self.work_ready.wait(lock, [this, &self] { return closing_ || !self.queue.empty(); });
      if (self.queue.empty()) return;  // closing and nothing left to run
      item = self.queue.front();
      self.queue.pop_front();
    }
    routine_(&object_, item);
    std::vector<void*> to_signal;
    {
      std::lock_guard lock(mutex_);
      // The count falls after the routine has returned, so zero means that items have finished,
      // not just left their queues. The swap empties the shared list, so an event is signalled
      // once per request.
      if (--pending_ == 0) {
        to_signal.swap(drained_events_);
        next_worker_ = 0;  // the next batch starts with the first worker again
      }
    }
    for (void* event : to_signal) SignalHostEvent(event);
  }
}

nuv::ExtensionObject* MakeExtension() {
  auto* extension = new Extension{};
  extension->object.release = &ReleaseExtension;
  extension->object.create_pool = &CreatePool;
  return reinterpret_cast<nuv::ExtensionObject*>(&extension->object);
}

}  // namespace nuvhost::qzepdl

#include "host/extensions/qzepdl/worker_pool.h"

#include "host/core/kernel_services.h"

namespace nuvhost::qzepdl {

namespace {

WorkerPool* OwnerOf(PoolObject* pool) { return pool->owner; }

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

int ReleaseExtension(ExtensionObject* self) {
  delete reinterpret_cast<Extension*>(self);
  return 0;
}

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
  threads_.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() { Close(); }

void WorkerPool::Enqueue(void* item) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(item);
    ++pending_;
  }
  work_ready_.notify_one();
}

void WorkerPool::SignalWhenDrained(void* event) {
  {
    std::lock_guard lock(mutex_);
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
    if (closing_ && threads_.empty()) return;
    closing_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void WorkerPool::Run() {
  for (;;) {
    void* item = nullptr;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closing and nothing left to run
      item = queue_.front();
      queue_.pop_front();
    }
    routine_(&object_, item);
    std::vector<void*> to_signal;
    {
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) to_signal.swap(drained_events_);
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

// Threads and synchronisation objects of the kernel object. An object is
// set or clear and keeps the code of its last post; testing it takes no
// lock, so a reading thread may poll many of them cheaply. Waiting for one
// of two objects blocks on a condition variable of the waiter's own, which
// every object it waits for notifies when posted.
#include "host/core/kernel_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "host/core/session.h"

namespace nuvhost {

namespace {

// One thread waiting for objects.
struct Waiter {
  std::condition_variable woken;
};

// Every object shares this mutex for its waiter lists: posts are rare (one
// per chunk of rows), so one lock keeps the waits simple and free of races.
std::mutex& WaitMutex() {
  static std::mutex mutex;
  return mutex;
}

struct HostSyncObject {
  nuv::SyncObject object{};
  std::atomic<std::uint32_t> set{0};
  std::atomic<std::uint32_t> code{0};
  std::vector<Waiter*> waiters;  // guarded by WaitMutex()
};
static_assert(offsetof(HostSyncObject, object) == 0);

HostSyncObject* Of(nuv::SyncObject* self) { return reinterpret_cast<HostSyncObject*>(self); }

int ReleaseSyncObject(nuv::SyncObject* self) {
  delete Of(self);
  return 0;
}

int Post(nuv::SyncObject* self, std::uint32_t code) {
  HostSyncObject* object = Of(self);
  std::lock_guard lock(WaitMutex());
  object->code.store(code, std::memory_order_relaxed);
  object->set.store(1, std::memory_order_release);
  for (Waiter* waiter : object->waiters) waiter->woken.notify_one();
  return 0;
}

int Reset(nuv::SyncObject* self) {
  Of(self)->set.store(0, std::memory_order_release);
  return 0;
}

int Test(nuv::SyncObject* self, std::uint32_t* code_out) {
  HostSyncObject* object = Of(self);
  if (object->set.load(std::memory_order_acquire) == 0) return 0;
  if (code_out != nullptr) *code_out = object->code.load(std::memory_order_relaxed);
  return 1;
}

std::atomic<std::int64_t> g_fail_countdown{0};
bool g_hook_armed = false;  // touched only by the step's own thread

// The hook fires once per step: armed by the step's first thread.
void ArmWorkerFailureHook() {
  if (g_hook_armed) return;
  auto hook = Session::Current().Option("SYMBOL._testworkerfail");
  if (!hook) return;
  const long long n = std::atoll(hook->c_str());
  if (n <= 0) return;
  g_hook_armed = true;
  g_fail_countdown.store(n);
  Session::Current().AtStepEnd([] {
    g_hook_armed = false;
    g_fail_countdown.store(0);
  });
}

// True when the hook says this wait fails.
bool HookFailsThisWait() {
  std::int64_t left = g_fail_countdown.load();
  while (left > 0) {
    if (g_fail_countdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

int WaitForObjects(nuv::TaskObject*, int request_kind, void* message_area, void* status_area, std::uint8_t,
                   std::int64_t wait_time) {
  auto* result = static_cast<std::int32_t*>(status_area);
  const auto* wait = static_cast<const nuv::WaitObjects*>(message_area);
  if (request_kind != nuv::kTaskWaitForObjects || wait == nullptr || result == nullptr ||
      wait->objects[0] == nullptr) {
    if (result != nullptr) *result = nuv::WaitCode(nuv::WaitResult::kFailed);
    return 1;
  }
  // Only waits without a time limit count: a worker's wait for its next
  // chunk; the bounded waits of the reading thread do not.
  if (wait_time < 0 && HookFailsThisWait()) {
    *result = nuv::WaitCode(nuv::WaitResult::kFailed);
    return 0;
  }
  HostSyncObject* first = Of(wait->objects[0]);
  HostSyncObject* second = wait->objects[1] != nullptr ? Of(wait->objects[1]) : nullptr;
  Waiter waiter;
  std::unique_lock lock(WaitMutex());
  first->waiters.push_back(&waiter);
  if (second != nullptr) second->waiters.push_back(&waiter);
  auto which = [&]() -> std::int32_t {
    if (first->set.load(std::memory_order_acquire) != 0) return nuv::WaitCode(nuv::WaitResult::kFirst);
    if (second != nullptr && second->set.load(std::memory_order_acquire) != 0) {
      return nuv::WaitCode(nuv::WaitResult::kSecond);
    }
    return -1;
  };
  std::int32_t answer = which();
  if (answer < 0) {
    if (wait_time < 0) {
      waiter.woken.wait(lock, [&] { return (answer = which()) >= 0; });
    } else if (!waiter.woken.wait_for(lock, std::chrono::milliseconds(wait_time),
                                      [&] { return (answer = which()) >= 0; })) {
      answer = nuv::WaitCode(nuv::WaitResult::kTimedOut);
    }
  }
  auto drop = [&waiter](std::vector<Waiter*>& list) {
    list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
  };
  drop(first->waiters);
  if (second != nullptr) drop(second->waiters);
  *result = answer;
  return 0;
}

struct HostThread {
  nuv::ThreadObject object{};
  std::thread thread;
};
static_assert(offsetof(HostThread, object) == 0);

int ReleaseThread(nuv::ThreadObject* self) {
  auto* thread = reinterpret_cast<HostThread*>(self);
  if (thread->thread.joinable()) thread->thread.join();
  delete thread;
  return 0;
}

int Notify(nuv::ThreadObject*, std::int64_t, std::int64_t) { return 0; }

struct WaitingTaskObject {
  nuv::TaskObject object{};
};

}  // namespace

nuv::SyncObject* CreateSyncObject(nuv::HostKernelObject*, const std::uint8_t* initial_state, std::int64_t,
                                  std::int64_t) {
  auto* object = new HostSyncObject;
  object->object.release = &ReleaseSyncObject;
  object->object.post = &Post;
  object->object.reset = &Reset;
  object->object.test = &Test;
  object->set.store(initial_state != nullptr && *initial_state != 0 ? 1 : 0);
  return &object->object;
}

nuv::ThreadObject* CreateThread(nuv::HostKernelObject*, const nuv::ThreadDescriptor* descriptor, std::int64_t,
                                std::int64_t) {
  if (descriptor == nullptr || descriptor->routine == nullptr) return nullptr;
  ArmWorkerFailureHook();
  auto* thread = new HostThread;
  thread->object.release = &ReleaseThread;
  thread->object.notify = &Notify;
  const nuv::ThreadDescriptor copy = *descriptor;
  try {
    thread->thread = std::thread([copy] {
      copy.routine(copy.argument);
      if (copy.exit != nullptr) copy.exit->post(copy.exit, 0);
    });
  } catch (const std::system_error&) {
    delete thread;
    return nullptr;
  }
  return &thread->object;
}

nuv::TaskObject* WaitingTask() {
  static WaitingTaskObject task = [] {
    WaitingTaskObject t;
    t.object.request = &WaitForObjects;
    return t;
  }();
  return &task.object;
}

void FailWorkerWaitAt(std::int64_t n) { g_fail_countdown.store(n > 0 ? n : 0); }

}  // namespace nuvhost

#pragma once
// The kernel's threads and synchronisation objects (interface/thread_objects.h)
// as the module calls them.
#include <cstdint>

#include "interface/thread_objects.h"
#include "module/host/kernel.h"
#include "module/host/module_globals.h"

namespace kestrel {

// A clear object; null when the kernel has none to give.
inline nuv::SyncObject* CreateSyncObject() {
  nuv::HostKernelObject* kernel = Kernel();
  if (kernel == nullptr || kernel->create_sync_object == nullptr) return nullptr;
  const std::uint8_t initial_state = 0;
  return kernel->create_sync_object(kernel, &initial_state, 0, 0);
}

// A thread running routine(argument); the host posts `exit` when it returns.
inline nuv::ThreadObject* CreateWorkerThread(nuv::ThreadRoutine routine, void* argument,
                                             nuv::SyncObject* exit) {
  nuv::HostKernelObject* kernel = Kernel();
  if (kernel == nullptr || kernel->create_thread == nullptr) return nullptr;
  const nuv::ThreadDescriptor descriptor{routine, argument, exit, nuv::kThreadFlags, 0};
  return kernel->create_thread(kernel, &descriptor, 0, 0);
}

inline void PostObject(nuv::SyncObject* object, std::uint32_t code) { object->post(object, code); }
inline void ResetObject(nuv::SyncObject* object) { object->reset(object); }
inline bool ObjectIsSet(nuv::SyncObject* object, std::uint32_t* code = nullptr) {
  return object->test(object, code) != 0;
}

// Waits until `first` or `second` (may be null) is set, at most `milliseconds`
// (nuv::kWaitForever: no limit): which was set, or that the wait failed or
// timed out.
[[nodiscard]] inline nuv::WaitResult WaitForEither(nuv::SyncObject* first, nuv::SyncObject* second,
                                                   std::int64_t milliseconds) {
  nuv::WaitObjects objects{{first, second}};
  std::int32_t result = nuv::WaitCode(nuv::WaitResult::kFailed);
  if (SendTaskRequest(nullptr, nuv::kTaskWaitForObjects, &objects, &result, 0, milliseconds) != 0) {
    return nuv::WaitResult::kFailed;
  }
  return static_cast<nuv::WaitResult>(result);
}

}  // namespace kestrel

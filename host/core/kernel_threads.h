#pragma once
// The kernel's threads, synchronisation objects and the waiting task that
// the module's worker threads use (interface/thread_objects.h).
#include <cstdint>

#include "interface/host_object.h"

namespace nuvhost {

nuv::SyncObject* CreateSyncObject(nuv::HostKernelObject* kernel, const std::uint8_t* initial_state,
                                  std::int64_t zero, std::int64_t zero_again);
nuv::ThreadObject* CreateThread(nuv::HostKernelObject* kernel, const nuv::ThreadDescriptor* descriptor,
                                std::int64_t zero, std::int64_t zero_again);
// The task that carries out request kTaskWaitForObjects for any thread.
nuv::TaskObject* WaitingTask();

// Test hook: the n-th wait without a time limit (a worker's wait for its
// next chunk) from now on fails (result WaitResult::kFailed), once; 0 switches the
// hook off. The host arms it from the session symbol "_testworkerfail" when
// the step makes its first thread.
void FailWorkerWaitAt(std::int64_t n);

}  // namespace nuvhost

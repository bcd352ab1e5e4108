#pragma once
// The kernel's threads and synchronisation objects as the module uses them:
// a worker thread runs one routine; the objects between the reading thread
// and a worker are set (posted, with a code) or clear, and are tested
// without blocking or waited for through the calling thread's task.
#include <cstddef>
#include <cstdint>

namespace nuv {

struct SyncObject;
struct SyncObject {
  void* reserved0;
  void* reserved8;
  int (*release)(SyncObject* self);                        // +16
  int (*post)(SyncObject* self, std::uint32_t code);       // +24: set, keeping the code
  int (*reset)(SyncObject* self);                          // +32: clear
  int (*test)(SyncObject* self, std::uint32_t* code_out);  // +40: 1 set (code out), 0 clear
};
static_assert(offsetof(SyncObject, release) == 16);
static_assert(offsetof(SyncObject, post) == 24);
static_assert(offsetof(SyncObject, reset) == 32);
static_assert(offsetof(SyncObject, test) == 40);

using ThreadRoutine = int (*)(void* argument);

// What a new thread runs; the host posts `exit` when the routine returned.
struct ThreadDescriptor {
  ThreadRoutine routine;  // +0
  void* argument;         // +8
  SyncObject* exit;       // +16
  std::uint32_t flags;    // +24: kThreadFlags
  std::uint32_t reserved28;
};
static_assert(sizeof(ThreadDescriptor) == 32);
inline constexpr std::uint32_t kThreadFlags = 0x80000000u;

struct ThreadObject;
struct ThreadObject {
  void* reserved0;
  void* reserved8;
  // Waits until the routine has returned, then frees the thread.
  int (*release)(ThreadObject* self);                             // +16
  int (*notify)(ThreadObject* self, std::int64_t, std::int64_t);  // +24
};
static_assert(offsetof(ThreadObject, release) == 16);
static_assert(offsetof(ThreadObject, notify) == 24);

// Task request 2: wait until one of two objects is set. The message area is
// a WaitObjects record (a null second object is never set); the status area
// an int32 that receives a WaitResult (WaitCode).
// A wait time of -1 waits without limit, otherwise that many milliseconds.
inline constexpr int kTaskWaitForObjects = 2;
struct WaitObjects {
  SyncObject* objects[2];
};
enum class WaitResult : std::int32_t { kFirst = 0, kSecond = 1, kFailed = 2, kTimedOut = 3 };
constexpr std::int32_t WaitCode(WaitResult result) { return static_cast<std::int32_t>(result); }
inline constexpr std::int64_t kWaitForever = -1;

}  // namespace nuv

#pragma once
// The sweep step spread over a worker pool.
//
// A sweep step on a packed symmetric matrix of order n costs order n^2 and
// is dominated by the rank-one update of every row but the pivot row. For
// large matrices that update is split into row blocks of equal work and run
// on the worker pool of the host extension "qzepdl". SweepWorkArea carries
// the mode, the row partition, the work items and the pool; SweepStepWithArea
// is the step itself in either mode (the host's sweep service on one thread,
// or the module's row blocks on the pool).
#include <cstddef>
#include <cstdint>

#include "interface/host_object.h"

namespace kestrel {

// Orders below this sweep on one thread unless the caller forces threads.
inline constexpr int kDefaultSweepThreadThreshold = 250;

// One row block; the pool hands a pointer to it back to the worker.
struct SweepWorkItem {
  std::int32_t first_row;
  std::int32_t end_row;  // one past the last row
  std::int32_t order;
  std::int32_t pivot;            // k of the current step
  double* matrix;                // packed A of the current step
  const double* row_factors;     // v: one per row
  const double* column_factors;  // u: one per column
};
static_assert(offsetof(SweepWorkItem, pivot) == 12);
static_assert(offsetof(SweepWorkItem, matrix) == 16);
static_assert(offsetof(SweepWorkItem, column_factors) == 32);

// The worker routine the pool's threads call once per queued item.
using SweepWorkerFn = std::int64_t (*)(void* ignored, void* item);

// The pool object the extension makes, as the module calls it.
struct SweepPoolObject {
  void* reserved0;
  void* reserved8;
  int (*release)(SweepPoolObject* pool);                                   // +16
  int (*enqueue)(SweepPoolObject* pool, void* item, void*, void*, void*);  // +24
  int (*close)(SweepPoolObject* pool, void*, void*, void*);                // +32
  int (*after_wait)(SweepPoolObject* pool);                                // +40
  void* reserved48;
  int (*signal_when_drained)(SweepPoolObject* pool, void* event);  // +56
};
static_assert(offsetof(SweepPoolObject, release) == 16);
static_assert(offsetof(SweepPoolObject, enqueue) == 24);
static_assert(offsetof(SweepPoolObject, close) == 32);
static_assert(offsetof(SweepPoolObject, after_wait) == 40);
static_assert(offsetof(SweepPoolObject, signal_when_drained) == 56);

// The extension object "qzepdl": release at +16, pool creation at +72.
struct SweepPoolCreationRecord;
struct SweepExtensionObject {
  void* reserved0;
  void* reserved8;
  int (*release)(SweepExtensionObject* self);  // +16
  std::uint8_t reserved24[48];
  SweepPoolObject* (*create_pool)(SweepExtensionObject* self, const SweepPoolCreationRecord* record, void*,
                                  void*);  // +72
};
static_assert(offsetof(SweepExtensionObject, release) == 16);
static_assert(offsetof(SweepExtensionObject, create_pool) == 72);

// The 104-byte record handed to the extension; every byte not named is 0.
inline constexpr std::uint32_t kSweepPoolCreationTag = 0xA0000000u;
struct SweepPoolCreationRecord {
  std::int64_t workers;        // +0
  std::int64_t workers_again;  // +8
  std::int64_t one;            // +16
  SweepWorkerFn routine;       // +24
  std::uint8_t reserved32[16];
  std::uint32_t tag;  // +48: kSweepPoolCreationTag
  std::uint8_t reserved52[52];
};
static_assert(sizeof(SweepPoolCreationRecord) == 104);
static_assert(offsetof(SweepPoolCreationRecord, routine) == 24);
static_assert(offsetof(SweepPoolCreationRecord, tag) == 48);

struct SweepWorkArea {
  SweepExtensionObject* extension;  // threaded mode only
  SweepPoolObject* pool;            // threaded mode only
  std::int32_t block_count;         // row blocks = work items = threads
  std::int32_t order;               // n
  SweepWorkItem* items;             // block_count items (threaded mode)
  double* work;                     // n doubles (one thread) or u then v (2n)
  std::uint8_t single_thread;       // 1: every step goes to the host's sweep
  double elapsed_seconds;           // wall-clock time of the parallel parts
  // The host event every wait reuses, made with the pool. The host's events
  // carry no release routine: the host frees them when the step ends, so
  // the area makes one rather than one per wait.
  void* drained_event;
};

// What went wrong with the worker pool, or with a step through the area.
// The routines below never write to the log or end the step: a caller that
// wants the failure shown takes the text from SweepAreaStatusText.
enum class SweepAreaStatus : std::int32_t {
  kOk = 0,
  kNoExtension = 1,   // the extension "qzepdl" could not be loaded
  kNoPool = 2,        // the extension made no pool
  kNoEvent = 3,       // the host made no event to wait on
  kInvalidPivot = 4,  // k outside 0..n-1: nothing changed
  kWaitFailed = 5,    // the pool could not signal its end: closed
};

// The diagnostic text of a status ("qzExtensionLoad failed in zpudi", ...);
// empty for kOk.
const char* SweepAreaStatusText(SweepAreaStatus status);

// Chooses the mode (threads < 2 or n below the threshold, 0 meaning 250,
// without force: one thread), allocates the work vector (and the items),
// computes the row partition and creates the pool and its event. When the
// arrays, the pool or the event cannot be had the area sweeps on one thread
// (the host's sweep gives the same steps) and the pool's failure is
// returned; the area is usable either way.
[[nodiscard]] SweepAreaStatus SweepWorkAreaInit(int threads, int n, int threshold, std::uint8_t force,
                                                SweepWorkArea* area);
// Returns the arrays to the host's pool and closes the worker pool.
void SweepWorkAreaFree(SweepWorkArea* area);

// A sweep step on pivot k with the area's mode; `status` holds the n sweep
// status characters. In threaded mode an invalid k changes nothing and
// returns kInvalidPivot. A block the pool refuses runs on the calling
// thread; when the pool cannot signal its end it is closed (which runs what
// it holds), the area goes on with one thread and kWaitFailed is returned:
// the step itself is complete.
[[nodiscard]] SweepAreaStatus SweepStepWithArea(double* packed, int k, char* status, double tol,
                                                SweepWorkArea* area);

// The rank-one update of the item's rows, pivot row excluded.
std::int64_t SweepRowBlockWorker(void* ignored, void* item);

// Pool operations. zpudi loads the extension and makes the pool: kOk,
// kNoExtension or kNoPool. SweepEnqueue returns whether the pool took the
// item. zpudlwt waits until every queued item has run: kOk, or kNoEvent /
// kWaitFailed when it cannot wait.
SweepAreaStatus zpudi(SweepWorkArea* area, int workers, SweepWorkerFn routine);
bool SweepEnqueue(SweepWorkArea* area, SweepWorkItem* item);
SweepAreaStatus zpudlwt(SweepWorkArea* area);
void SweepPoolClose(SweepWorkArea* area);

}  // namespace kestrel

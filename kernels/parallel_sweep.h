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
  // The host event the waits reuse: the host's events carry no release
  // routine and live until the end of the step, so one per area rather than
  // one per wait.
  void* drained_event;
};

// Chooses the mode (threads < 2 or n below the threshold, 0 meaning 250,
// without force: one thread), allocates the work vector (and the items),
// computes the row partition and creates the pool. Returns 0.
int SweepWorkAreaInit(int threads, int n, int threshold, std::uint8_t force, SweepWorkArea* area);
// Returns the arrays to the host's pool and closes the worker pool.
void SweepWorkAreaFree(SweepWorkArea* area);

// A sweep step on pivot k with the area's mode; `status` holds the n sweep
// status characters. In threaded mode an invalid k is reported ("sweep:
// invalid k: %i") and nothing changes.
void SweepStepWithArea(double* packed, int k, char* status, double tol, SweepWorkArea* area);

// The rank-one update of the item's rows, pivot row excluded.
std::int64_t SweepRowBlockWorker(void* ignored, void* item);

// Pool operations. zpudi returns 0, or (flags bit 0 clear) 1 when the
// extension cannot be loaded and 2 when the pool cannot be made; with bit 0
// set those failures end the step with 1012. The others end the step with
// 1012 on failure.
int zpudi(SweepWorkArea* area, int workers, int flags, SweepWorkerFn routine);
void SweepEnqueue(SweepWorkArea* area, SweepWorkItem* item);
void zpudlwt(SweepWorkArea* area);
void SweepPoolClose(SweepWorkArea* area);

}  // namespace kestrel

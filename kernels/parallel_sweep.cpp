#include "kernels/parallel_sweep.h"

#include <cmath>
#include <cstring>

#include "module/host/debug_assert.h"
#include "module/host/kernel.h"
#include "module/host/memory.h"

namespace kestrel {

namespace {

constexpr std::int64_t kAreaAllocationFlags = 0x3006;
constexpr char kSwept = '1';
constexpr char kNotSwept = '0';

inline std::size_t RowStart(std::size_t i) noexcept { return i * (i + 1) / 2; }

double* AllocateDoubles(std::int64_t count) {
  return static_cast<double*>(AllocateHostBlock(
      Host()->default_pool, count * static_cast<std::int64_t>(sizeof(double)), kAreaAllocationFlags));
}

bool PivotSkipped(double pivot, double tol) noexcept {
  return tol >= 0.0 ? tol >= pivot : -tol >= std::fabs(pivot);
}

void FinishStep() { CallHost<nuv::svc::EventListFinish>(); }

// Leaves threaded mode: the items go back to the host's pool and the worker
// pool is closed; the work vector (2n doubles) is long enough for the host's
// sweep, which needs n.
void FallBackToOneThread(SweepWorkArea* area) {
  if (area->items != nullptr) FreeHostBlock(Host()->default_pool, area->items);
  area->items = nullptr;
  area->block_count = 0;
  SweepPoolClose(area);
  area->single_thread = 1;
}

}  // namespace

const char* SweepAreaStatusText(SweepAreaStatus status) {
  switch (status) {
    case SweepAreaStatus::kOk:
      return "";
    case SweepAreaStatus::kNoExtension:
      return "qzExtensionLoad failed in zpudi";
    case SweepAreaStatus::kNoPool:
      return "tpdlCreate failed in zpudi";
    case SweepAreaStatus::kNoEvent:
    case SweepAreaStatus::kWaitFailed:
      return "zpudlwt failed";
    case SweepAreaStatus::kInvalidPivot:
      return "sweep: invalid k";
  }
  return "";
}

SweepAreaStatus SweepWorkAreaInit(int threads, int n, int threshold, std::uint8_t force,
                                  SweepWorkArea* area) {
  if (threshold == 0) threshold = kDefaultSweepThreadThreshold;
  if (threads < 1) threads = 1;  // a forced area has at least one block
  area->order = n;
  area->elapsed_seconds = 0.0;
  area->extension = nullptr;
  area->pool = nullptr;
  area->items = nullptr;
  area->drained_event = nullptr;
  area->block_count = 0;
  if ((threads < 2 || n < threshold) && force == 0) {
    area->single_thread = 1;
    area->work = AllocateDoubles(n);
    return SweepAreaStatus::kOk;
  }
  area->single_thread = 0;
  area->items = static_cast<SweepWorkItem*>(
      AllocateHostBlock(Host()->default_pool,
                        static_cast<std::int64_t>(threads) * static_cast<std::int64_t>(sizeof(SweepWorkItem)),
                        kAreaAllocationFlags));
  area->work = AllocateDoubles(2 * static_cast<std::int64_t>(n));
  if (area->items == nullptr || area->work == nullptr) {
    // Without its arrays the threaded form cannot run; the host's sweep
    // on one thread gives the same steps.
    if (area->items != nullptr) FreeHostBlock(Host()->default_pool, area->items);
    if (area->work != nullptr) FreeHostBlock(Host()->default_pool, area->work);
    area->items = nullptr;
    area->single_thread = 1;
    area->work = AllocateDoubles(n);
    return SweepAreaStatus::kOk;
  }
  area->block_count = threads;
  // Row i of packed storage holds i+1 elements, so the first b rows hold
  // about b^2/2: block boundaries at sqrt(i/threads) of the order balance
  // the work.
  const int w = static_cast<int>(n * std::sqrt(1.0 / threads));
  for (int i = 0; i < threads; ++i) {
    SweepWorkItem& item = area->items[i];
    item.first_row = i == 0 ? 0 : area->items[i - 1].end_row;
    item.end_row = static_cast<std::int32_t>(std::sqrt(static_cast<double>(i + 1)) * w);
    item.order = n;
    item.pivot = -1;
    item.matrix = nullptr;
    item.row_factors = nullptr;
    item.column_factors = nullptr;
  }
  area->items[threads - 1].end_row = n;
  SweepAreaStatus pool = zpudi(area, threads, &SweepRowBlockWorker);
  if (pool == SweepAreaStatus::kOk) {
    nuv::HostKernelObject* kernel = Kernel();
    area->drained_event = kernel->create_event(kernel, 0, 0);
    if (area->drained_event == nullptr) pool = SweepAreaStatus::kNoEvent;
  }
  if (pool != SweepAreaStatus::kOk) FallBackToOneThread(area);
  return pool;
}

void SweepWorkAreaFree(SweepWorkArea* area) {
  nuv::HostPool* pool = Host()->default_pool;
  if (area->work != nullptr) FreeHostBlock(pool, area->work);
  area->work = nullptr;
  if (area->single_thread == 0) {
    if (area->items != nullptr) FreeHostBlock(pool, area->items);
    area->items = nullptr;
    SweepPoolClose(area);
  }
}

std::int64_t SweepRowBlockWorker(void* /*ignored*/, void* item_pointer) {
  const auto* item = static_cast<const SweepWorkItem*>(item_pointer);
  double* const a = item->matrix;
  const double* __restrict u = item->column_factors;
  const double* __restrict v = item->row_factors;
  const int k = item->pivot;
  for (int i = item->first_row; i < item->end_row; ++i) {
    if (i == k) continue;
    double* __restrict row = a + RowStart(static_cast<std::size_t>(i));
    const double vi = v[i];
    // u_k is 0, so column k of the row is left as the step routine wrote it.
    // Four independent updates per turn; each element still gets exactly
    // one product subtracted, so the result does not depend on the split.
    const int length = i + 1;
    int j = 0;
    for (; j + 4 <= length; j += 4) {
      row[j] -= vi * u[j];
      row[j + 1] -= vi * u[j + 1];
      row[j + 2] -= vi * u[j + 2];
      row[j + 3] -= vi * u[j + 3];
    }
    for (; j < length; ++j) row[j] -= vi * u[j];
  }
  return 0;
}

SweepAreaStatus SweepStepWithArea(double* packed, int k, char* status, double tol, SweepWorkArea* area) {
  KESTREL_ASSERT(area != nullptr && packed != nullptr && status != nullptr);
  const int n = area->order;
  if (area->single_thread != 0) {
    HostSweep(packed, k, n, status, area->work, tol);
    FinishStep();
    return SweepAreaStatus::kOk;
  }
  if (k < 0 || k >= n) return SweepAreaStatus::kInvalidPivot;
  const auto pivot_index = static_cast<std::size_t>(k);
  double* pivot_row = packed + RowStart(pivot_index);
  const double p = pivot_row[pivot_index];
  if (PivotSkipped(p, tol)) return SweepAreaStatus::kOk;

  const double b = 1.0 / p;
  const bool pivot_was_swept = status[k] == kSwept;
  auto sigma = [&](int t) { return (status[t] == kSwept) == pivot_was_swept ? 1.0 : -1.0; };
  double* u = area->work;
  double* v = area->work + n;
  // u and v of the rank-one update, from row and column k before the step.
  for (int t = 0; t < k; ++t) {
    const double a_t = pivot_row[t];
    u[t] = a_t;
    v[t] = sigma(t) * a_t * b;
  }
  u[k] = 0.0;
  v[k] = 0.0;
  for (int t = k + 1; t < n; ++t) {
    const double a_t = packed[RowStart(static_cast<std::size_t>(t)) + pivot_index];
    u[t] = sigma(t) * a_t;
    v[t] = a_t * b;
  }
  // Row and column k; the workers skip row k and leave column k alone.
  for (int t = 0; t < k; ++t) pivot_row[t] = -(pivot_row[t] * b);
  for (int t = k + 1; t < n; ++t) {
    double& element = packed[RowStart(static_cast<std::size_t>(t)) + pivot_index];
    element = element * b;
  }
  pivot_row[pivot_index] = b;
  status[k] = pivot_was_swept ? kNotSwept : kSwept;

  const double start = HostClock();
  for (int i = 0; i < area->block_count; ++i) {
    SweepWorkItem& item = area->items[i];
    item.pivot = k;
    item.matrix = packed;
    item.row_factors = v;
    item.column_factors = u;
    // A block the pool refuses is done here: each block is independent, so
    // the step comes out the same.
    if (!SweepEnqueue(area, &item)) SweepRowBlockWorker(nullptr, &item);
  }
  SweepAreaStatus waited = zpudlwt(area);
  if (waited != SweepAreaStatus::kOk) {
    // Closing the pool runs what it still holds; later steps take one thread.
    waited = SweepAreaStatus::kWaitFailed;
    FallBackToOneThread(area);
  }
  area->elapsed_seconds += HostClock() - start;
  FinishStep();
  return waited;
}

SweepAreaStatus zpudi(SweepWorkArea* area, int workers, SweepWorkerFn routine) {
  area->extension = reinterpret_cast<SweepExtensionObject*>(LoadHostExtension("qzepdl"));
  if (area->extension == nullptr) return SweepAreaStatus::kNoExtension;
  SweepPoolCreationRecord record;
  std::memset(&record, 0, sizeof record);
  record.workers = workers;
  record.workers_again = workers;
  record.one = 1;
  record.routine = routine;
  record.tag = kSweepPoolCreationTag;
  area->pool = area->extension->create_pool(area->extension, &record, nullptr, nullptr);
  if (area->pool == nullptr) return SweepAreaStatus::kNoPool;
  return SweepAreaStatus::kOk;
}

bool SweepEnqueue(SweepWorkArea* area, SweepWorkItem* item) {
  return area->pool->enqueue(area->pool, item, nullptr, nullptr, nullptr) == 0;
}

SweepAreaStatus zpudlwt(SweepWorkArea* area) {
  // The wait list holds one entry: the event the pool signals when every
  // item queued so far has run.
  struct WaitList {
    void* entry;
  } wait_list{nullptr};
  void* event = area->drained_event;
  if (event == nullptr) return SweepAreaStatus::kNoEvent;
  HostEventListInit(&wait_list, event);
  if (area->pool->signal_when_drained(area->pool, event) != 0) return SweepAreaStatus::kWaitFailed;
  HostEventWait(&wait_list);
  area->pool->after_wait(area->pool);
  return SweepAreaStatus::kOk;
}

void SweepPoolClose(SweepWorkArea* area) {
  if (area->pool != nullptr) {
    area->pool->close(area->pool, nullptr, nullptr, nullptr);
    area->pool->release(area->pool);
    area->pool = nullptr;
  }
  if (area->extension != nullptr) {
    area->extension->release(area->extension);
    area->extension = nullptr;
  }
}

}  // namespace kestrel

/*
 * Makes and releases the scratch record of the packed inverse in two ways: as separate blocks from
 * a host pool, or as one object whose buffers are vectors. Both ways fill in the same defaults and
 * point the record at its buffers, so the inversion sees one layout. The order stored in the
 * record is also what the release uses to work out the block sizes.
 */
#include "kernels/inverse_workspace.h"

#include <cstring>
#include <new>

#include "interface/host_object.h"

namespace kestrel {
namespace {

constexpr std::int64_t kRecordBytes = sizeof(PackedInverseWorkspace);
// Free mode of the host pool's release call.
constexpr std::int64_t kPoolFreeMode = 4;

void* Allocate(nuv::HostPool* pool, std::int64_t size) {
  return pool->allocate(pool, size, kInverseWorkspaceAllocationFlags);
}

void SetDefaults(PackedInverseWorkspace& ws, int n, InverseLabelSource* labels) {
  ws.tolerance = kDefaultInverseTolerance;
  ws.capacity = n;
  ws.labels = labels;
  std::memcpy(ws.option_letters, "  ", 3);
}

}  // namespace

PackedInverseWorkspace* InverseWorkspaceCreate(nuv::HostPool* pool, int n, InverseLabelSource* labels,
                                               std::int32_t* bytes, bool svd) {
  if (pool == nullptr) return nullptr;
  void* block = Allocate(pool, kRecordBytes);
  *bytes = static_cast<std::int32_t>(kRecordBytes);
  if (block == nullptr) return nullptr;
  // The braces zero the record, so svd_area stays null without svd and InverseWorkspaceFree can
  // tell that there is no third block.
  auto* ws = new (block) PackedInverseWorkspace{};

  const auto order = static_cast<std::int64_t>(n);
  ws->work = static_cast<double*>(Allocate(pool, 24 * order));
  ws->status = static_cast<char*>(Allocate(pool, order));
  *bytes += static_cast<std::int32_t>(25 * order);
  SetDefaults(*ws, n, labels);
  if (ws->work == nullptr || ws->status == nullptr) return nullptr;

  if (svd) {
    ws->svd_area = static_cast<double*>(Allocate(pool, 16 * order * order));
    *bytes += static_cast<std::int32_t>(16 * order * order);
    ws->svd_flag = 1;
    if (ws->svd_area == nullptr) return nullptr;
  }
  return ws;
}

void InverseWorkspaceFree(nuv::HostPool* pool, PackedInverseWorkspace* ws) {
  if (pool == nullptr || ws == nullptr) return;
  // The sizes given back are derived from capacity, so it must not change after creation. With
  // order 10 they are 240 and 10 bytes, and 1600 more with svd. The record goes last because the
  // other blocks are reached through it.
  const auto order = static_cast<std::int64_t>(ws->capacity);
  pool->free(pool, ws->work, 24 * order, kPoolFreeMode);
  pool->free(pool, ws->status, order, kPoolFreeMode);
  if (ws->svd_area != nullptr) pool->free(pool, ws->svd_area, 16 * order * order, kPoolFreeMode);
  pool->free(pool, ws, kRecordBytes, kPoolFreeMode);
}

OwnedInverseWorkspace::OwnedInverseWorkspace(int capacity, bool svd)
    : work_(3 * static_cast<std::size_t>(capacity > 0 ? capacity : 0), 0.0),
      status_(static_cast<std::size_t>(capacity > 0 ? capacity : 0), '0') {
  SetDefaults(record_, capacity, nullptr);
  record_.work = work_.data();
  record_.status = status_.data();
  if (svd) {
    svd_area_.assign(2 * static_cast<std::size_t>(capacity) * static_cast<std::size_t>(capacity), 0.0);
    record_.svd_area = svd_area_.data();
    record_.svd_flag = 1;
  }
}

}  // namespace kestrel

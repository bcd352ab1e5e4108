#pragma once
// The workspace of the generalized inverse of packed symmetric matrices: its
// options, the caller's sweep status characters and all scratch memory, so
// the inversion itself allocates nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "module/host/catalogue_message.h"

namespace nuv {
struct HostPool;
}

namespace kestrel {

// Title and row labels for the workspace's print option.
struct InverseLabelSource {
  CatalogueMessage<> title;
  const char* const* labels;  // one NUL-terminated label per row
  std::int32_t column_width;  // passed on to the matrix printer
  std::int32_t decimals;      // passed on to the matrix printer
};

// The record is shared with code that builds it field by field (zero-filled
// on its stack), so its layout is fixed.
struct PackedInverseWorkspace {
  std::uint8_t print_flag;  // with scale_flag and labels: print, then invert in correlation form
  std::uint8_t scale_flag;
  std::uint8_t svd_flag;          // 1: singular value path; 0: sweep path
  std::uint8_t determinant_flag;  // 1: compute `determinant`
  char option_letters[3];         // NUL-terminated sweep options ("  " = none; rank tests "z")
  const InverseLabelSource* labels;
  std::int32_t rank;      // output: rank of the leading block
  std::int32_t capacity;  // largest order this record serves
  char* status;           // capacity sweep status characters, the caller's
  double tolerance;       // selection threshold of the sweep path
  double determinant;     // output of the determinant option
  double* svd_area;       // 2 capacity^2 doubles (U, then V), or null
  double* work;           // 3 capacity doubles
};
static_assert(offsetof(PackedInverseWorkspace, print_flag) == 0);
static_assert(offsetof(PackedInverseWorkspace, scale_flag) == 1);
static_assert(offsetof(PackedInverseWorkspace, svd_flag) == 2);
static_assert(offsetof(PackedInverseWorkspace, determinant_flag) == 3);
static_assert(offsetof(PackedInverseWorkspace, option_letters) == 4);
static_assert(offsetof(PackedInverseWorkspace, labels) == 8);
static_assert(offsetof(PackedInverseWorkspace, rank) == 16);
static_assert(offsetof(PackedInverseWorkspace, capacity) == 20);
static_assert(offsetof(PackedInverseWorkspace, status) == 24);
static_assert(offsetof(PackedInverseWorkspace, tolerance) == 32);
static_assert(offsetof(PackedInverseWorkspace, determinant) == 40);
static_assert(offsetof(PackedInverseWorkspace, svd_area) == 48);
static_assert(offsetof(PackedInverseWorkspace, work) == 56);
static_assert(sizeof(PackedInverseWorkspace) == 64);

// Selection threshold of a newly made workspace.
inline constexpr double kDefaultInverseTolerance = 1e-10;
// Allocation flags of the workspace's host blocks.
inline constexpr std::int64_t kInverseWorkspaceAllocationFlags = 0x2002;

// Makes a workspace of capacity n from a host pool: the record, 3n doubles of
// work, n status characters and, with svd, the 2n^2-double area. *bytes gets
// the bytes allocated (64 + 25n, plus 16n^2 with svd). Returns null when the
// pool is null or an allocation fails (blocks obtained stay with the pool).
PackedInverseWorkspace* InverseWorkspaceCreate(nuv::HostPool* pool, int n, InverseLabelSource* labels,
                                               std::int32_t* bytes, bool svd);
// Returns the blocks of a workspace made by InverseWorkspaceCreate.
void InverseWorkspaceFree(nuv::HostPool* pool, PackedInverseWorkspace* ws);

// A workspace whose memory the module owns, for callers that need one for a
// single computation and have no host pool at hand.
class OwnedInverseWorkspace {
 public:
  OwnedInverseWorkspace(int capacity, bool svd);
  // The record points into the buffers below, so it stays where it was made.
  OwnedInverseWorkspace(const OwnedInverseWorkspace&) = delete;
  OwnedInverseWorkspace& operator=(const OwnedInverseWorkspace&) = delete;
  PackedInverseWorkspace& get() noexcept { return record_; }
  PackedInverseWorkspace* operator->() noexcept { return &record_; }

 private:
  std::vector<double> work_;
  std::vector<char> status_;
  std::vector<double> svd_area_;
  PackedInverseWorkspace record_{};
};

}  // namespace kestrel

#pragma once
// The work arrays of a step: allocated once after the sizing pass from the
// maxima over all MODEL statements, cleared before every model.
#include <array>
#include <cstdint>

namespace kestrel {

struct RunState;
struct WorkArraySizes;

// The arrays, in allocation order.
enum class WorkArrayId : int {
  ArLags,
  ArchLags,
  GarchLags,
  StartValues,
  ChowPoints,
  PhillipsLags,
  AdfLags,
  PchowPoints,
  TestWork1,
  TestWork2,
  TestWork3,
  TestWork4,
  DurbinWatson1,
  DurbinWatson2,
  UnitVector,
  RowBuffer1,
  RowBuffer2,
  CrossProducts,
  Covariance,
  RestrictedCovariance,
  ParameterWork,
  ParameterRestrictionMatrix,
  RestrictionMatrix1,
  RestrictionMatrix2,
  RestrictionVector1,
  RestrictionVector2,
  RestrictionVector3,
  RestrictionVector4,
  ArVector1,
  ArVector2,
  ArVector3,
  ArBuffer,
  ArIndexList,
  RegressorVector,
  NameRecords1,
  NameRecords2,
  RestrictionRecords,
  TestRecords,
  TestTermBuffer,
  StatusBuffer1,
  StatusBuffer2,
  VarianceLagBuffer,
  ArVector4,
  HeteroVector,
  ArPacked,
  DataPass1,
  DataPass2,
  ArWorkArea,
  ArIndexVector,
  SmallTable1,
  SmallTable2,
  SmallTable3,
  SmallTable4,
  SmallTable5,
  SmallTable6,
  TextBuffer,
  PackedIndex,
  ParameterRecords1,
  ParameterRecords2,
  ArBuffer2,
  PackedDesign,
  PackedDesignStatus,
  CombinedWork,
  VarianceLag1,
  VarianceLag2,
  VarianceLag3,
  VarianceLag4,
  VarianceLag5,
  VarianceLag6,
  ArCubic,
  OutputBuffer,
  Count
};
inline constexpr int kWorkArrayCount = static_cast<int>(WorkArrayId::Count);

struct WorkArray {
  void* data = nullptr;
  std::int64_t bytes = 0;
};

// A name record: a 255-character text with its own block.
struct NameRecord {
  std::uint16_t capacity = 0;
  std::uint16_t length = 0;
  char* text = nullptr;
};
inline constexpr std::uint16_t kNameRecordCapacity = 255;

struct WorkArrays {
  std::array<WorkArray, kWorkArrayCount> arrays{};
  std::int32_t name_record_count = 0;  // records in each of the two name arrays

  WorkArray& operator[](WorkArrayId id) { return arrays[static_cast<std::size_t>(id)]; }
  const WorkArray& operator[](WorkArrayId id) const { return arrays[static_cast<std::size_t>(id)]; }
};

// The byte size of every array from the maxima; -1 for an array whose size
// does not fit in a signed 32-bit count (the step cannot run then).
std::array<std::int64_t, kWorkArrayCount> WorkArrayByteSizes(const WorkArraySizes& w);

// Status of a size overflow: 1016, or 116 when the step has two or more BY
// variables.
std::int32_t WorkArrayOverflowStatus(const RunState& run);

// Reusable buffers, grown on demand and never shrunk.
void EnsureIndexBuffer(RunState& run, std::int64_t size);
void EnsureRowBuffer(RunState& run, std::int64_t size);
void EnsureRestrictionRowBuffer(RunState& run, std::int64_t size);
void EnsureRestrictionColumnBuffer(RunState& run, std::int64_t size);
void EnsureRestrictionTermBuffer(RunState& run, std::int64_t size);

// Small run-state routines.
bool UsesEngineBridge(const RunState& run);
bool UsesNlpOptimizer(const RunState& run);
bool UsesQzorOptimizer(const RunState& run);
std::int64_t MeasureTextLength(const char* text, std::int64_t maximum);
char* FetchCatalogText(char* buffer, int number, int maximum);

}  // namespace kestrel

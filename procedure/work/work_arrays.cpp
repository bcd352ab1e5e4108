/*
 * Sizes, allocates, clears and enlarges the work arrays of a step. One function turns the sizing
 * maxima into byte counts, and both the first allocation and the reset before a model start from
 * it, so the two agree on every size. AllocateWorkArrays has to run first, because it creates the
 * pool and the name texts that later calls reuse. The Ensure functions enlarge single arrays
 * between resets. Engine tests and text helpers close the code.
 */
#include "procedure/work/work_arrays.h"
#include "interface/completion_code.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "module/host/completion.h"
#include "module/host/memory.h"
#include "module/host/messages.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {

using Id = WorkArrayId;
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// Zero-based position of diagonal element (n, n) in a lower triangle packed by rows: for n = 3 it
// is 3 + 6 = 9, the tenth element.
std::int64_t PackedIndexDiagonal(std::int64_t n) { return n + n * (n + 1) / 2; }

std::int64_t Max(std::initializer_list<std::int64_t> values) { return std::max(values); }

// The counts start at zero, so an id that is not set gets no block instead of a random size.
struct Sizes {
  std::array<std::int64_t, kWorkArrayCount> bytes{};
  void Set(Id id, std::int64_t value) { bytes[static_cast<std::size_t>(id)] = value; }
};

}  // namespace

std::array<std::int64_t, kWorkArrayCount> WorkArrayByteSizes(const WorkArraySizes& ws) {
  // Widens each maximum before it is multiplied; in 32 bits a large product could wrap to a small
  // value and slip past the range check at the end.
  auto w = [&ws](int k) { return static_cast<std::int64_t>(ws[k]); };
  Sizes s;
  s.Set(Id::ArLags, 4 * w(0));
  s.Set(Id::ArchLags, 4 * w(1));
  s.Set(Id::GarchLags, 4 * w(2));
  s.Set(Id::StartValues, 8 * w(3));
  s.Set(Id::ChowPoints, 4 * w(4));
  s.Set(Id::PhillipsLags, 4 * w(5));
  s.Set(Id::AdfLags, 4 * w(6));
  s.Set(Id::PchowPoints, 4 * w(8));
  // The four test arrays share the largest need, with a floor of 6 elements. With w(5) = 4, w(6) =
  // 3 and the others 0, the candidates are 6, 8 and 9, so each array gets 72 bytes.
  const std::int64_t d = Max({6, w(4), w(8), w(9), w(28) - 1, 2 * w(5), 3 * w(6)});
  for (Id id : {Id::TestWork1, Id::TestWork2, Id::TestWork3, Id::TestWork4}) s.Set(id, 8 * d);
  s.Set(Id::DurbinWatson1, 8 * w(10));
  s.Set(Id::DurbinWatson2, 8 * w(10));
  s.Set(Id::UnitVector, 8 * w(11));
  s.Set(Id::RowBuffer1, 8 * w(26) + 8 * w(12) + 40);
  s.Set(Id::RowBuffer2, 8 * w(13) + 8 * w(26) + 40);
  // For w(13) = 3 and w(14) = 1 this is 4 * 9 / 2 + 4 = 22 elements, or 184 bytes with the extra
  // 8.
  const std::int64_t packed = 8 * ((w(13) + w(14)) * (2 * w(13) + w(14) + 2) / 2 + w(13) + w(14)) + 8;
  for (Id id : {Id::CrossProducts, Id::Covariance, Id::RestrictedCovariance}) s.Set(id, packed);
  s.Set(Id::ParameterWork, 8 * w(13) + 16);
  const std::int64_t h = std::max(w(14), w(15));
  s.Set(Id::ParameterRestrictionMatrix, 8 * ((w(13) + h + 1) * (2 * w(13) + h + 3) / 2));
  // The factor 8 is inside the first bracket, so the halving is exact: w(14) = 1 and w(16) = 2
  // give 32 * 7 / 2 = 112 bytes.
  const std::int64_t restriction_matrix = (8 * w(14) + 8 * w(16) + 8) * (w(16) + w(14) + 4) / 2;
  s.Set(Id::RestrictionMatrix1, restriction_matrix);
  s.Set(Id::RestrictionMatrix2, restriction_matrix);
  const std::int64_t r = 8 * w(14) + 8 * w(13);
  s.Set(Id::RestrictionVector1, r + 108);
  s.Set(Id::RestrictionVector2, r);
  s.Set(Id::RestrictionVector3, r + 100);
  s.Set(Id::RestrictionVector4, r + 100);
  s.Set(Id::ArVector1, 8 * w(17) + 8);
  s.Set(Id::ArVector2, 8 * w(0));
  s.Set(Id::ArVector3, 8 * w(17) + 8);
  s.Set(Id::ArBuffer, 8 * std::max(w(17), w(10)) + 8);
  s.Set(Id::ArIndexList, 4 * w(17) + 4);
  s.Set(Id::RegressorVector, 8 * w(18));
  const std::int64_t names = (w(13) + w(17) + 3) * static_cast<std::int64_t>(sizeof(NameRecord));
  s.Set(Id::NameRecords1, names);
  s.Set(Id::NameRecords2, names);
  s.Set(Id::RestrictionRecords, w(14) > 0 ? 16 * w(14) : 0);
  s.Set(Id::TestRecords, w(19) > 0 ? 64 * w(19) : 0);
  // Without the test on w(19) the constant 16 would create a block even when that count is 0.
  s.Set(Id::TestTermBuffer, w(19) > 0 ? 8 * w(13) * w(15) + 16 : 0);
  s.Set(Id::StatusBuffer1, w(13) + w(14) + 4);
  s.Set(Id::StatusBuffer2, w(13) + h + 3);
  s.Set(Id::VarianceLagBuffer,
        8 * (w(17) + 2 * Max({w(20), w(21), 1}) + 2 * std::max<std::int64_t>(w(20), 1)));
  s.Set(Id::ArVector4, 8 * w(17) + 8);
  s.Set(Id::HeteroVector, 8 * w(22));
  // At least 1, so the arrays sized from it have room even when w(17) is 0.
  const std::int64_t a = std::max<std::int64_t>(w(17), 1);
  s.Set(Id::ArPacked, (8 * a + 24) * (a + 1) / 2);
  const std::int64_t l = std::max(w(13), w(24));
  s.Set(Id::DataPass1, 8 * a * (l + w(26) + 2));
  s.Set(Id::DataPass2, 8 * w(26) + 8 * l + 24);
  // The 4 * a term is the larger one only at a = 2, where it gives 8 against 7.
  const std::int64_t m = std::max((a + 1) * (a + 3) / 2, 4 * a);
  const std::int64_t t = (a + 1) * (a + 2) / 2;
  // One block serves several layouts, so it takes the largest. With a = 1, w(13) = 2, w(0) = 1,
  // w(24) = 2 and w(14) = 0 the candidates are 13, 9, 9 and 3, giving 104 bytes. The last
  // candidate is at least 3, which keeps the divisor below above zero.
  const std::int64_t work_elements = Max(
      {a * (w(13) + 1) + m + t * (w(0) + 1), m + t + a * w(24), 3 * w(14) + 3 * w(13) + 3, 3 * a});
  // The AR work area is refused when its element count leaves fewer than
  // eight bytes per element below the 32-bit limit.
  s.Set(Id::ArWorkArea,
        static_cast<double>(kInt32Max) / static_cast<double>(work_elements) < 8.0 ? -1 : 8 * work_elements);
  s.Set(Id::ArIndexVector, 4 * w(17) + 4);
  s.Set(Id::SmallTable1, 192);
  s.Set(Id::SmallTable2, 192);
  for (Id id : {Id::SmallTable3, Id::SmallTable4, Id::SmallTable5, Id::SmallTable6}) s.Set(id, 96);
  s.Set(Id::TextBuffer, 257);
  const std::int64_t g = Max({w(24), w(16), w(27)});
  // Eight bytes for each element of a packed triangle of order g: g = 5 gives 120 bytes for 15
  // elements.
  s.Set(Id::PackedIndex, 4 * g * (g + 1));
  s.Set(Id::ParameterRecords1, 80 * w(13));
  s.Set(Id::ParameterRecords2, 160 * w(13));
  s.Set(Id::ArBuffer2, 8 * std::max(w(17), w(10)) + 8);
  s.Set(Id::PackedDesign, 8 * ((w(24) + 1) * (w(24) + 2) / 2) + 8 * w(24) + 8);
  s.Set(Id::PackedDesignStatus, w(24) + 1);
  s.Set(Id::CombinedWork,
        8 * (std::max(w(12), w(24)) + PackedIndexDiagonal(a) + std::max(4 * a, PackedIndexDiagonal(a + 1)) +
             a * (w(26) + 2) + 2 * w(26) + w(16)) +
            32);
  const std::int64_t v = std::max(w(20), w(21));
  s.Set(Id::VarianceLag1, 16 * v + 24);
  s.Set(Id::VarianceLag2, w(26));
  s.Set(Id::VarianceLag3, 8 * v + 16);
  s.Set(Id::VarianceLag4, 8 * v + 8);
  s.Set(Id::VarianceLag5, 8 * (v + 2) * w(16));
  s.Set(Id::VarianceLag6, 8 * (v + 1) * w(16));
  s.Set(Id::ArCubic, 8 * ((w(17) + 1) * std::max<std::int64_t>(w(17), 1) * (w(17) + 2) / 2));
  s.Set(Id::OutputBuffer, 16 * w(26) + 32);
  // Reduces every unusable size to the single marker -1, which callers test as negative. Zero
  // stays valid and means no block.
  for (std::int64_t& bytes : s.bytes) {
    if (bytes < 0 || bytes > kInt32Max) bytes = -1;
  }
  return s.bytes;
}

std::int32_t WorkArrayOverflowStatus(const RunState& run) {
  return run.by_variable_count >= 2 ? nuv::completion::kByGroupOverflow : completion::kOutOfMemory;
}

namespace {

// A size that cannot be allocated ends the step: the estimation would
// otherwise run on arrays that were never made.
[[noreturn]] void EndStepForSize(RunState& run) {
  HostLogPrintf("ERROR: The work arrays of this step are too large to allocate.");
  run.step_status = WorkArrayOverflowStatus(run);
  EndStep(run.step_status);
}

// The texts are allocated on the first call only; later calls pass false and keep the pointers.
// Each block has exactly the capacity in bytes, with no extra one for a terminator.
void InitialiseNameRecords(WorkArray& array, std::int32_t count, nuv::HostPool* pool, bool allocate_texts) {
  auto* records = static_cast<NameRecord*>(array.data);
  for (std::int32_t i = 0; i < count; ++i) {
    if (allocate_texts) {
      records[i].text = static_cast<char*>(AllocateHostBlock(pool, kNameRecordCapacity, kPoolFlagsStep));
    }
    records[i].capacity = kNameRecordCapacity;
    records[i].length = 0;
    if (records[i].text != nullptr) std::memset(records[i].text, 0, kNameRecordCapacity);
  }
}

// Growing replaces the block without copying, so the old contents are lost and pointers taken from
// data earlier no longer refer to the array. With clear set, only the requested bytes are zeroed,
// not a larger existing block.
void GrowWorkBuffer(RunState& run, WorkArrayId id, std::int64_t size, bool clear) {
  WorkArray& buffer = run.work[id];
  if (buffer.bytes < size || buffer.data == nullptr) {
    buffer.data = AllocateHostBlock(run.work_pool, size, kPoolFlagsStep);
    // After a failed allocation the recorded size is 0, so the next request tries again.
    buffer.bytes = buffer.data != nullptr ? size : 0;
  }
  if (clear && buffer.data != nullptr) std::memset(buffer.data, 0, static_cast<std::size_t>(size));
}

}  // namespace

void AllocateWorkArrays(RunState& run, void* /*reserved*/) {
  run.work_pool = HostPoolCreate(0, 1024, 0);
  if (run.work_pool == nullptr) EndStep(completion::kOutOfMemory);
  const auto bytes = WorkArrayByteSizes(run.sizes);
  for (int i = 0; i < kWorkArrayCount; ++i) {
    if (bytes[static_cast<std::size_t>(i)] < 0) EndStepForSize(run);
    WorkArray& array = run.work.arrays[static_cast<std::size_t>(i)];
    array.bytes = bytes[static_cast<std::size_t>(i)];
    array.data = array.bytes > 0 ? AllocateHostBlock(run.work_pool, array.bytes, kPoolFlagsStep) : nullptr;
    if (array.bytes > 0 && array.data == nullptr) EndStep(completion::kOutOfMemory);
  }
  // Must stay equal to the count behind the two name array sizes, since the initialisation writes
  // this many records into each.
  run.work.name_record_count = run.sizes[work_size::kTotalParameters] + run.sizes[work_size::kLargestArLag] +
                               3;
  InitialiseNameRecords(run.work[Id::NameRecords1], run.work.name_record_count, run.work_pool, true);
  InitialiseNameRecords(run.work[Id::NameRecords2], run.work.name_record_count, run.work_pool, true);
}

void ResetModelArrays(RunState& run) {
  run.optimizer = nullptr;
  const auto bytes = WorkArrayByteSizes(run.sizes);
  for (int i = 0; i < kWorkArrayCount; ++i) {
    const auto id = static_cast<WorkArrayId>(i);
    // The general clearing would wipe the text pointers in these records, so they are reset
    // separately below.
    if (id == Id::NameRecords1 || id == Id::NameRecords2) continue;
    const std::int64_t size = bytes[static_cast<std::size_t>(i)];
    if (size < 0) EndStepForSize(run);
    WorkArray& array = run.work.arrays[static_cast<std::size_t>(i)];
    if (array.bytes < size) GrowWorkBuffer(run, id, size, false);
    // Clears the whole recorded size, including any part an Ensure function added beyond the
    // computed one.
    if (array.data != nullptr) std::memset(array.data, 0, static_cast<std::size_t>(array.bytes));
  }
  InitialiseNameRecords(run.work[Id::NameRecords1], run.work.name_record_count, run.work_pool, false);
  InitialiseNameRecords(run.work[Id::NameRecords2], run.work.name_record_count, run.work_pool, false);
}

// The Ensure functions borrow arrays of the common set, here DurbinWatson1, so a request may
// discard what that array held. Sizes are in bytes.
void EnsureIndexBuffer(RunState& run, std::int64_t size) {
  GrowWorkBuffer(run, Id::DurbinWatson1, size, false);
}
void EnsureRowBuffer(RunState& run, std::int64_t size) { GrowWorkBuffer(run, Id::ArBuffer, size, true); }
// The two spare bytes are added here; callers pass the net size.
void EnsureRestrictionRowBuffer(RunState& run, std::int64_t size) {
  GrowWorkBuffer(run, Id::StatusBuffer1, size + 2, false);
}
void EnsureRestrictionColumnBuffer(RunState& run, std::int64_t size) {
  GrowWorkBuffer(run, Id::StatusBuffer2, size + 2, false);
}
void EnsureRestrictionTermBuffer(RunState& run, std::int64_t size) {
  GrowWorkBuffer(run, Id::TestTermBuffer, size + 16, false);
}

// Choice 0 counts only in Kestrel mode, while 1 and 2 count in any mode. At most one of the three
// tests is true.
bool UsesEngineBridge(const RunState& run) {
  return run.mode == ProcedureMode::Kestrel && run.engine_choice == 0;
}
bool UsesNlpOptimizer(const RunState& run) { return run.engine_choice == 1; }
bool UsesQzorOptimizer(const RunState& run) { return run.engine_choice == 2; }

// A negative maximum means no limit; otherwise the result is capped, so eight characters with a
// maximum of 5 measure 5. A null text has length 0.
std::int64_t MeasureTextLength(const char* text, std::int64_t maximum) {
  if (text == nullptr) return 0;
  std::int64_t n = 0;
  while (text[n] != '\0' && (maximum < 0 || n < maximum)) ++n;
  return n;
}

// The buffer needs maximum + 1 bytes: a 14-character text with a maximum of 10 fills bytes 0 to 9
// and puts the terminator in byte 10.
char* FetchCatalogText(char* buffer, int number, int maximum) {
  const char* text = nullptr;
  int length = 0;
  HostMessageText(msg::kProcedure, number, &text, &length);
  const int n = std::max(0, std::min(length, maximum));
  if (text != nullptr && n > 0) std::memcpy(buffer, text, static_cast<std::size_t>(n));
  buffer[n] = '\0';
  return buffer;
}

}  // namespace kestrel

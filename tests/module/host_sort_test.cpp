// The host sort bridge: RunHostSort and SortCallbackBridge around the host's
// sort engine, run through the module's own stubs on utility files. Sorted
// output is checked against std::stable_sort in the test with an order
// written out here (missing values first: ._ . .A ... .Z, then numbers).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interface/missing_values.h"
#include "interface/sort_request.h"
#include "module/host/data_sets.h"
#include "module/host/kernel.h"
#include "module/host/math_errors.h"
#include "module/host/sort.h"
#include "support/test_host.h"

namespace {

// Records of 16 bytes: the key, then the record's place in the input, so
// that the order of equal keys can be seen.
struct Record {
  double key;
  std::int64_t place;
};
static_assert(sizeof(Record) == 16);

// Rank of a key in the expected order, written independently of the engine:
// missing values by their code's position in "_.ABC...Z", before numbers.
int MissingPosition(double key) {
  static const std::string kCodes = "_.ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (!nuv::IsMissing(key)) return 1;  // a NaN of arithmetic sorts as '.'
  for (char code : kCodes) {
    if (std::bit_cast<std::uint64_t>(nuv::MissingValue(code)) == std::bit_cast<std::uint64_t>(key)) {
      return static_cast<int>(kCodes.find(code));
    }
  }
  return 1;
}
bool ExpectedBefore(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (a_nan != b_nan) return a_nan;
  if (a_nan) return MissingPosition(a) < MissingPosition(b);
  return a < b;
}

struct SortCase {
  const char* name;
  std::vector<double> keys;
  std::int64_t work_records;
  std::int32_t order;
};
void PrintTo(const SortCase& sort_case, std::ostream* out) { *out << sort_case.name; }

std::vector<double> RandomKeys(std::uint64_t seed, int count, int distinct) {
  std::mt19937_64 rng(seed);
  std::vector<double> keys;
  for (int i = 0; i < count; ++i)
    keys.push_back(static_cast<double>(rng() % static_cast<std::uint64_t>(distinct)));
  return keys;
}

class SortFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kestrel::HostFileOpen(&input_, nullptr), 0);
    ASSERT_EQ(kestrel::HostFileOpen(&output_, nullptr), 0);
  }
  void TearDown() override {
    kestrel::HostFileClose(input_);
    kestrel::HostFileClose(output_);
  }

  // A request as the percentile code makes one.
  nuv::SortRequest Request(std::int32_t record_size, std::int64_t count, std::int64_t work_records) {
    nuv::SortRequest request{};
    kestrel::PlaceHostSortRoutines(&request);
    request.input_file = input_;
    request.record_size = record_size;
    request.record_count = count;
    work_.assign(static_cast<std::size_t>(work_records * record_size), 0);
    request.work_buffer = work_.data();
    request.work_records = work_records;
    request.output_file = output_;
    request.key_count = 1;
    request.key = nuv::SortKey{0, 8, nuv::kSortKeyDouble, nuv::kSortAscending};
    return request;
  }

  testing_support::TestHost host_;
  nuv::Handle input_ = nullptr;
  nuv::Handle output_ = nullptr;
  std::vector<char> work_;
};

class HostSort : public SortFiles, public ::testing::WithParamInterface<SortCase> {};

TEST_P(HostSort, SixteenByteRecordsComeOutInStableSortOrder) {
  const SortCase& c = GetParam();
  std::vector<Record> records;
  for (std::size_t i = 0; i < c.keys.size(); ++i)
    records.push_back({c.keys[i], static_cast<std::int64_t>(i)});
  const auto bytes = static_cast<std::int64_t>(records.size() * sizeof(Record));
  ASSERT_EQ(kestrel::HostFileWrite(input_, records.data(), bytes), 0);
  ASSERT_EQ(kestrel::HostFileSeek(input_, 0), 0);

  nuv::SortRequest request = Request(16, static_cast<std::int64_t>(records.size()), c.work_records);
  request.key.order = c.order;
  ASSERT_EQ(kestrel::RunHostSort(&request), 0);

  std::vector<Record> expected = records;
  std::stable_sort(expected.begin(), expected.end(), [&](const Record& a, const Record& b) {
    return c.order == nuv::kSortDescending ? ExpectedBefore(b.key, a.key) : ExpectedBefore(a.key, b.key);
  });
  std::vector<Record> sorted(records.size());
  // The engine leaves the output at its first record.
  ASSERT_EQ(kestrel::HostFileRead(output_, sorted.data(), bytes), 0);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(sorted[i].key), std::bit_cast<std::uint64_t>(expected[i].key))
        << "record " << i;
    ASSERT_EQ(sorted[i].place, expected[i].place) << "record " << i;
  }
  // Nothing is left in the words the module releases, nor in its thunks.
  for (int word = nuv::kSortFirstReleasedWord; word < nuv::kSortTailWords; ++word) {
    EXPECT_EQ(request.tail[word], nullptr) << "word " << word;
  }
  EXPECT_EQ(request.first_phase_thunk, nullptr);
  EXPECT_EQ(request.second_thunk, nullptr);
}

const SortCase kSortCases[] = {
    {"OneRunFewKeys", {3, 1, 2, 1, 3, 0}, 100, nuv::kSortAscending},
    {"ManyRunsManyTies", RandomKeys(7, 500, 13), 7, nuv::kSortAscending},
    {"WorkAreaOfOneRecord", RandomKeys(11, 60, 5), 1, nuv::kSortAscending},
    {"Descending", RandomKeys(13, 200, 9), 16, nuv::kSortDescending},
    {"MissingValuesFirstInCodeOrder",
     {2.5, nuv::MissingValue('Z'), -1, nuv::kOrdinaryMissing, nuv::MissingValue('_'), nuv::MissingValue('A'),
      0.0, -0.0, std::nan(""), nuv::kOrdinaryMissing, -1e300},
     3,
     nuv::kSortAscending},
    {"NoRecords", {}, 10, nuv::kSortAscending},
};

INSTANTIATE_TEST_SUITE_P(Requests, HostSort, ::testing::ValuesIn(kSortCases),
                         [](const ::testing::TestParamInfo<SortCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Eight-byte records (the key alone): 0 and -0 are equal keys and keep
// their input order.
TEST_F(SortFiles, EightByteRecordsKeepEqualKeysInInputOrder) {
  const std::vector<double> keys = {1.0, -0.0, 0.0, -2.0, -0.0, 0.0};
  ASSERT_EQ(kestrel::HostFileWrite(input_, keys.data(), 48), 0);
  ASSERT_EQ(kestrel::HostFileSeek(input_, 0), 0);
  nuv::SortRequest request = Request(8, 6, 4);
  ASSERT_EQ(kestrel::RunHostSort(&request), 0);
  std::vector<double> sorted(6);
  ASSERT_EQ(kestrel::HostFileRead(output_, sorted.data(), 48), 0);
  const std::vector<std::uint64_t> expected_bits = {
      std::bit_cast<std::uint64_t>(-2.0), std::bit_cast<std::uint64_t>(-0.0),
      std::bit_cast<std::uint64_t>(0.0),  std::bit_cast<std::uint64_t>(-0.0),
      std::bit_cast<std::uint64_t>(0.0),  std::bit_cast<std::uint64_t>(1.0)};
  std::vector<std::uint64_t> bits;
  for (double value : sorted) bits.push_back(std::bit_cast<std::uint64_t>(value));
  EXPECT_EQ(bits, expected_bits);
}

// Requests the engine cannot run give a negative status, and the module
// still releases what it made.
struct BadRequest {
  const char* name;
  void (*spoil)(nuv::SortRequest&);
};
void PrintTo(const BadRequest& bad, std::ostream* out) { *out << bad.name; }

class HostSortRefuses : public SortFiles, public ::testing::WithParamInterface<BadRequest> {};

const BadRequest kBadRequests[] = {
    {"TwoKeys", [](nuv::SortRequest& r) { r.key_count = 2; }},
    {"KeyPastTheRecord", [](nuv::SortRequest& r) { r.key.offset = 12; }},
    {"TextKey", [](nuv::SortRequest& r) { r.key.type = 2; }},
    {"NoWorkArea", [](nuv::SortRequest& r) { r.work_records = 0; }},
    {"UnknownInputFile", [](nuv::SortRequest& r) { r.input_file = &r; }},
    {"MoreRecordsThanTheFileHolds", [](nuv::SortRequest& r) { r.record_count = 5; }},
};

TEST_P(HostSortRefuses, WithANegativeStatus) {
  const double keys[] = {2.0, 1.0};
  ASSERT_EQ(kestrel::HostFileWrite(input_, keys, 16), 0);
  ASSERT_EQ(kestrel::HostFileSeek(input_, 0), 0);
  nuv::SortRequest request = Request(16, 1, 4);
  GetParam().spoil(request);
  EXPECT_LT(kestrel::RunHostSort(&request), 0);
  for (int word = nuv::kSortFirstReleasedWord; word < nuv::kSortTailWords; ++word) {
    EXPECT_EQ(request.tail[word], nullptr) << "word " << word;
  }
  EXPECT_EQ(request.first_phase_thunk, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Requests, HostSortRefuses, ::testing::ValuesIn(kBadRequests),
                         [](const ::testing::TestParamInfo<BadRequest>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The thunks: which routines the module makes thunks of and what it
// releases, watched through a host whose thunk services keep a record.
std::vector<nuv::ServiceRoutine> g_made;
std::vector<void*> g_released;
int RecordingMakeThunk(nuv::ServiceRoutine routine, nuv::ServiceRoutine* out, nuv::Handle, void*) {
  g_made.push_back(routine);
  *out = routine;
  return 0;
}
int RecordingRelease(void* thunk) {
  g_released.push_back(thunk);
  return 0;
}
template <typename Routine>
void* Address(Routine routine) {
  return reinterpret_cast<void*>(routine);
}

TEST_F(SortFiles, ThunksAreMadeByTheBridgeAndReleasedByTheRun) {
  host_.host->registry().Install<nuv::svc::MakeThunk>(&RecordingMakeThunk);
  host_.host->registry().Install<nuv::svc::Release>(&RecordingRelease);
  g_made.clear();
  g_released.clear();
  const double keys[] = {2.0, 1.0};
  ASSERT_EQ(kestrel::HostFileWrite(input_, keys, 16), 0);
  ASSERT_EQ(kestrel::HostFileSeek(input_, 0), 0);
  nuv::SortRequest request = Request(8, 2, 4);
  ASSERT_EQ(kestrel::RunHostSort(&request), 0);

  // The run makes thunks of the bridge and the second routine; the bridge of
  // the three second-phase routines, after the first phase.
  const std::vector<void*> made_expected = {
      Address(&kestrel::SortCallbackBridge), Address(&kestrel::HostSortRoutineB),
      Address(&kestrel::HostSortRoutineC), Address(&kestrel::HostSortRoutineD),
      Address(&kestrel::HostSortRoutineE)};
  std::vector<void*> made;
  for (nuv::ServiceRoutine routine : g_made) made.push_back(reinterpret_cast<void*>(routine));
  EXPECT_EQ(made, made_expected);
  // Released: the words from the last to the first (those of E, D, C), then
  // the run's own two thunks.
  const std::vector<void*> released_expected = {
      Address(&kestrel::HostSortRoutineE), Address(&kestrel::HostSortRoutineD),
      Address(&kestrel::HostSortRoutineC), Address(&kestrel::SortCallbackBridge),
      Address(&kestrel::HostSortRoutineB)};
  EXPECT_EQ(g_released, released_expected);
}

// The bridge on its own: it calls the routine in word 0 with the request
// and the three arguments, clears the word first, and makes a thunk of each
// phase routine present into the word of the same index.
void* g_seen[4];
int FirstPhase(nuv::SortRequest* request, void* a, void* b, void* c) {
  g_seen[0] = request->tail[0];  // already cleared
  g_seen[1] = a;
  g_seen[2] = b;
  g_seen[3] = c;
  request->phase_routines[1] = &FirstPhase;  // left by the first phase
  return 42;
}

TEST_F(SortFiles, TheBridgeCallsWordZeroThenThunksThePhaseRoutines) {
  nuv::SortRequest request{};
  request.tail[0] = Address(&FirstPhase);
  request.phase_routines[5] = &kestrel::HostSortRoutineD;
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(kestrel::SortCallbackBridge(&request, &a, &b, &c), 42);
  EXPECT_EQ(g_seen[0], nullptr);
  EXPECT_EQ(g_seen[1], &a);
  EXPECT_EQ(g_seen[2], &b);
  EXPECT_EQ(g_seen[3], &c);
  EXPECT_EQ(request.tail[1], Address(&FirstPhase));
  EXPECT_EQ(request.tail[5], Address(&kestrel::HostSortRoutineD));
  EXPECT_EQ(request.tail[0], nullptr);
  EXPECT_EQ(request.tail[4], nullptr);
  request.tail[0] = nullptr;
  EXPECT_EQ(kestrel::SortCallbackBridge(&request, nullptr, nullptr, nullptr), kestrel::kNoFirstPhaseRoutine);
}

// The math library's error table: double precision errors reach the host,
// which notes them in the log; the other two entries answer 1.
TEST(MathErrorSupport, DoublePrecisionErrorsAreNotedByTheHost) {
  testing_support::TestHost host;
  const kestrel::MathErrorSupport& table = kestrel::MathLibraryErrorSupport();
  nuv::MathException exception{nuv::math_error::kDomain, "log", -1.0, 0.0, -HUGE_VAL};
  EXPECT_EQ(table.double_precision(&exception), 1);
  const auto& log = host.session.current_step()->log;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text,
            "The math library reports argument outside its domain in log(-1, 0); the result is -inf.");
  EXPECT_EQ(table.single_precision(&exception), 1);
  EXPECT_EQ(table.extended_precision(&exception), 1);
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace

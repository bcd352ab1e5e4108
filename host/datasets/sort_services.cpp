// Table 472: the sort engine. It sorts the fixed-size records of one utility
// file by a double key into another utility file, as an external merge sort:
// the first phase reads the input in runs of the request's work-area size
// and sorts each run; the second phase merges the runs into the output,
// then positions the output at its first record and lets the runs go.
//
// The engine is entered through HostSortRun and reaches its own phases
// through the module's thunks, as the request's protocol has it: the first
// phase through the module's bridge (first_phase_thunk, which calls the
// routine in tail word 0), the second phase through the thunks the bridge
// made of phase routines 4 to 7. Records with equal keys keep their input
// order (the sort is stable). Missing values sort before every number, in
// the order ._ . .A ... .Z; other NaNs sort as the ordinary missing value.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <queue>
#include <string>
#include <vector>

#include "host/datasets/service_report.h"
#include "host/datasets/services.h"
#include "host/datasets/status_text.h"
#include "interface/missing_values.h"
#include "interface/sort_request.h"

namespace nuvhost::dataset_services {

namespace {

constexpr std::int64_t kKeyBytes = 8;

struct SortEngine {
  std::vector<std::vector<char>> runs;  // each run sorted, records one after another
};

SortEngine& EngineOf(nuv::SortRequest* request) { return *static_cast<SortEngine*>(request->engine); }

// A rank that orders the missing values before every number: the larger
// the tag, the earlier (._ is 0xD2, . 0xD1, .A 0xBE down to .Z 0xA5).
int MissingRank(double value) {
  const std::uint8_t tag = nuv::IsMissing(value) ? nuv::MissingTag(value) : nuv::kOrdinaryMissingTag;
  return 0xFF - tag;
}

int CompareDoubles(double a, double b) {
  const bool a_nan = a != a;
  const bool b_nan = b != b;
  if (a_nan || b_nan) {
    if (!b_nan) return -1;
    if (!a_nan) return 1;
    const int ra = MissingRank(a);
    const int rb = MissingRank(b);
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

double KeyOf(const nuv::SortRequest& request, const void* record) {
  double key = 0;
  std::memcpy(&key, static_cast<const char*>(record) + request.key.offset, sizeof key);
  return key;
}

// The comparison the engine sorts by: the request's second routine (through
// its thunk) when the module gave one, else routine B itself.
int Compare(nuv::SortRequest* request, const void* left, const void* right) {
  if (request->second_thunk != nullptr) {
    return request->second_thunk(request, const_cast<void*>(left), const_cast<void*>(right), nullptr);
  }
  return SortCompareRecords(request, const_cast<void*>(left), const_cast<void*>(right), nullptr);
}

int Invalid(const std::string& what) {
  return ReportFailure(ds_status::kInvalidArgument, "HostSortRun: " + what);
}

int CheckRequest(const nuv::SortRequest* request) {
  if (request == nullptr) return Invalid("no request was given");
  if (request->key_count != 1) {
    return Invalid(std::to_string(request->key_count) + " keys were asked for (one key expected)");
  }
  const nuv::SortKey& key = request->key;
  if (key.type != nuv::kSortKeyDouble || key.length != kKeyBytes ||
      (key.order != nuv::kSortAscending && key.order != nuv::kSortDescending)) {
    return Invalid("key type " + std::to_string(key.type) + ", length " + std::to_string(key.length) +
                   " and order " + std::to_string(key.order) +
                   " (a double key of 8 bytes, ascending 1 or descending 2, expected)");
  }
  if (request->record_size <= 0 || key.offset < 0 ||
      static_cast<std::int64_t>(key.offset) + kKeyBytes > request->record_size) {
    return Invalid("records of " + std::to_string(request->record_size) +
                   " bytes cannot hold the key at offset " + std::to_string(key.offset));
  }
  if (request->record_count < 0 || request->work_records < 1) {
    return Invalid(std::to_string(request->record_count) + " records with a work area of " +
                   std::to_string(request->work_records) + " records");
  }
  if (request->first_phase_thunk == nullptr) return Invalid("the request has no first-phase routine");
  return ds_status::kOk;
}

}  // namespace

// Routine A, the first phase: reads the input in runs of the work area's
// size, sorts each run and keeps it.
int SortReadRuns(nuv::SortRequest* request, void* /*input*/, void* /*work*/, void* /*unused*/) {
  return GuardService("HostSortRoutineA", [&]() -> int {
    SortEngine& engine = EngineOf(request);
    const auto record_size = static_cast<std::size_t>(request->record_size);
    std::vector<char> own_area;
    char* area = static_cast<char*>(request->work_buffer);
    if (area == nullptr) {
      own_area.resize(static_cast<std::size_t>(request->work_records) * record_size);
      area = own_area.data();
    }
    std::vector<std::int64_t> order;
    for (std::int64_t done = 0; done < request->record_count;) {
      const std::int64_t count = std::min(request->work_records, request->record_count - done);
      if (const int status = FileRead(request->input_file, area, count * request->record_size);
          status != ds_status::kOk) {
        return status;
      }
      order.resize(static_cast<std::size_t>(count));
      std::iota(order.begin(), order.end(), 0);
      std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return Compare(request, area + a * request->record_size, area + b * request->record_size) < 0;
      });
      std::vector<char>& run = engine.runs.emplace_back(static_cast<std::size_t>(count) * record_size);
      for (std::size_t i = 0; i < order.size(); ++i) {
        std::memcpy(run.data() + i * record_size, area + order[i] * request->record_size, record_size);
      }
      done += count;
    }
    return ds_status::kOk;
  });
}

// Routine B: compares two records by the request's key (<0, 0 or >0).
int SortCompareRecords(nuv::SortRequest* request, void* left, void* right, void* /*unused*/) {
  const int ascending = CompareDoubles(KeyOf(*request, left), KeyOf(*request, right));
  return request->key.order == nuv::kSortDescending ? -ascending : ascending;
}

// Routine C: merges the runs into the output file. Equal keys come out in
// run order, and within a run in input order, so the whole sort is stable.
int SortMergeRuns(nuv::SortRequest* request, void* /*unused*/, void* /*unused*/, void* /*unused*/) {
  return GuardService("HostSortRoutineC", [&]() -> int {
    SortEngine& engine = EngineOf(request);
    const auto record_size = static_cast<std::size_t>(request->record_size);
    struct Head {
      std::size_t run;
      std::size_t index;
    };
    const auto record = [&](const Head& head) {
      return engine.runs[head.run].data() + head.index * record_size;
    };
    // The queue keeps its largest first: "later" means a larger key, or an
    // equal key from a later run.
    const auto later = [&](const Head& a, const Head& b) {
      const int c = Compare(request, record(a), record(b));
      return c != 0 ? c > 0 : a.run > b.run;
    };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    for (std::size_t r = 0; r < engine.runs.size(); ++r) {
      if (!engine.runs[r].empty()) heads.push(Head{r, 0});
    }
    const std::size_t block_records = static_cast<std::size_t>(
        std::min<std::int64_t>(request->work_records, 4096));
    std::vector<char> block;
    block.reserve(block_records * record_size);
    const auto flush = [&] {
      const int status = FileWrite(request->output_file, block.data(),
                                   static_cast<std::int64_t>(block.size()));
      block.clear();
      return status;
    };
    while (!heads.empty()) {
      Head head = heads.top();
      heads.pop();
      const char* at = record(head);
      block.insert(block.end(), at, at + record_size);
      if (block.size() >= block_records * record_size) {
        if (const int status = flush(); status != ds_status::kOk) return status;
      }
      if ((head.index + 1) * record_size < engine.runs[head.run].size()) {
        ++head.index;
        heads.push(head);
      }
    }
    return block.empty() ? ds_status::kOk : flush();
  });
}

// Routine D: positions the output at its first record.
int SortRewindOutput(nuv::SortRequest* request, void* /*unused*/, void* /*unused*/, void* /*unused*/) {
  return FileSeek(request->output_file, 0);
}

// Routine E: lets the runs go.
int SortReleaseRuns(nuv::SortRequest* request, void* /*unused*/, void* /*unused*/, void* /*unused*/) {
  EngineOf(request).runs = {};
  return ds_status::kOk;
}

int SortRun(nuv::SortRequest* request) {
  if (const int status = CheckRequest(request); status != ds_status::kOk) return status;
  SortEngine engine;
  request->engine = &engine;
  // The bridge calls the routine in tail word 0 first: the first routine,
  // whose copy the module left in the first released word.
  request->tail[0] = request->tail[nuv::kSortFirstReleasedWord];
  int status = request->first_phase_thunk(request, request->input_file, request->work_buffer, nullptr);
  for (int word = nuv::kSortSecondPhaseFirst; status == ds_status::kOk && word < nuv::kSortPhaseRoutines;
       ++word) {
    if (auto routine = reinterpret_cast<nuv::SortRoutine>(request->tail[word])) {
      status = routine(request, nullptr, nullptr, nullptr);
    }
  }
  // The thunks of the first phase's own routines (tail words 0 to 3) are the
  // engine's to let go (the module releases words 4 to 11). This host's
  // thunks are the routines themselves: letting go is clearing the word.
  std::fill(request->tail, request->tail + nuv::kSortFirstReleasedWord, nullptr);
  request->engine = nullptr;
  return status;
}

}  // namespace nuvhost::dataset_services

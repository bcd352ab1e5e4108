// The host services behind the module's common routines: the text scanner,
// the string pool, the cell formatting and the qzepdl worker pool.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/kernel_services.h"
#include "host/core/kernel_support_services.h"
#include "host/extensions/qzepdl/worker_pool.h"
#include "host/extensions/registry.h"
#include "interface/service_slots.h"
#include "tests/support/test_host.h"

namespace {

// Reaches host routines through the service tables of a test host and checks the results callers
// depend on: scanned substrings, pooled texts, formatted cells and pooled work items. Routine()
// picks the table and entry named by the slot type and casts what is stored there without a check,
// so the slot's Fn must match the routine's real signature. The worker pool is reached
// differently: an extension is loaded, it creates the pool, and items are queued before an event
// is waited on.
template <typename Slot>
typename Slot::Fn Routine(nuvhost::HostInstance& host) {
  return reinterpret_cast<typename Slot::Fn>(host.host_object()->service_root[Slot::kTable][Slot::kEntry]);
}

class KernelSupportServices : public ::testing::Test {
 protected:
  testing_support::TestHost test_host;
  nuvhost::HostInstance& host() { return *test_host.host; }

  // Calls the scanner until it returns non-zero, which stores nothing for that call, or leaves
  // `state` negative, which ends the loop after that call's substring is stored. `state` must
  // survive from one call to the next, so it is declared outside the loop.
  std::vector<std::string> Scan(const std::string& text, std::uint32_t flags) {
    auto scan = Routine<nuv::svc::ScanText>(host());
    std::vector<std::string> substrings;
    int state = 0;
    // The cap of 50 turns a scan that never ends into a failed comparison instead of a hang; the
    // longest expected list has four entries.
    while (state >= 0 && substrings.size() < 50) {
      const char* start = nullptr;
      int length = 0;
      if (scan(flags, text.data(), static_cast<int>(text.size()), 0, &state, &start, &length, nullptr) != 0)
        break;
      substrings.emplace_back(start, static_cast<std::size_t>(length));
    }
    return substrings;
  }
};

TEST_F(KernelSupportServices, ScannerSplitsCatalogueTextsAndTitles) {
  using Substrings = std::vector<std::string>;
  struct Case {
    std::string text;
    std::uint32_t flags;
    Substrings substrings;
  };
  // A slash at either end adds no empty substring, but two adjacent slashes do: "A//B" gives three
  // entries, the middle one empty. Without the slash flag the text splits at the line break.
  const Case cases[] = {
      {"X/Y/Z", nuvhost::kScanSlashSeparated, {"X", "Y", "Z"}},
      {"/?/?/?/?/", nuvhost::kScanSlashSeparated, {"?", "?", "?", "?"}},
      {"A//B", nuvhost::kScanSlashSeparated, {"A", "", "B"}},
      {"", nuvhost::kScanSlashSeparated, {}},
      {"/", nuvhost::kScanSlashSeparated, {}},
      {"Title", nuvhost::kScanSlashSeparated, {"Title"}},
      {"First line\nSecond", 0, {"First line", "Second"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.text, c.flags), c.substrings) << '"' << c.text << '"';
}

TEST_F(KernelSupportServices, StringPoolKeepsTextsUntilReset) {
  auto create = Routine<nuv::svc::StringPoolCreate>(host());
  auto alloc = Routine<nuv::svc::StringPoolAlloc>(host());
  auto reset = Routine<nuv::svc::StringPoolReset>(host());
  auto destroy = Routine<nuv::svc::StringPoolDestroy>(host());
  void* pool = create(nullptr, 16);
  ASSERT_NE(pool, nullptr);
  std::vector<char*> texts;
  for (int i = 0; i < 40; ++i) {
    char* text = alloc(pool, 12);
    ASSERT_NE(text, nullptr);
    // All 12 bytes are filled and no terminator is written, so the check below passes the length
    // explicitly. Neighbouring texts differ: text 25 is all 'z', text 26 all 'a' again.
    std::memset(text, 'a' + i % 26, 12);
    texts.push_back(text);
  }
  // Later allocations never move or overlap earlier texts.
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(std::string(texts[i], 12), std::string(12, static_cast<char>('a' + i % 26)));
  EXPECT_NE(alloc(pool, 100000), nullptr);
  EXPECT_EQ(alloc(pool, -1), nullptr);
  // The pointers in `texts` are not read after this; the pool itself must still serve new
  // requests.
  EXPECT_EQ(reset(pool, 0, 0), 0);
  EXPECT_NE(alloc(pool, 4), nullptr);
  EXPECT_EQ(destroy(pool), 0);
}

TEST_F(KernelSupportServices, CellFormattingAndBestDecimals) {
  auto best = Routine<nuvhost::BestDecimalsSlot>(host());
  EXPECT_EQ(best(3.0, 12), 8);     // at most 8 decimals
  EXPECT_EQ(best(12345.0, 8), 1);  // sign, five digits, point, one decimal
  // Sign, two digits and point take four of the six columns, leaving two decimals.
  EXPECT_EQ(best(-99.5, 6), 2);
  // Ten digits cannot fit in eight columns; such a result is recognised by being at or above
  // kNoDecimalsFit.
  EXPECT_GE(best(1e9, 8), nuvhost::kNoDecimalsFit);
  auto format = Routine<nuv::svc::FormatValue>(host());
  const double pi = 3.14159;
  char field[9] = {};
  nuvhost::CellFormatRequest request{8, 2, &pi, 8, field, 8, nullptr};
  EXPECT_EQ(format(&request), 0);
  EXPECT_EQ(std::string(field, 8), "    3.14");
  const double small = 0.000123;
  request.value = &small;
  // A negative count selects E notation with that many decimals: 0.000123 becomes 1.23E-04,
  // exactly eight characters.
  request.decimals = -2;
  format(&request);
  EXPECT_EQ(std::string(field, 8), "1.23E-04");
}

std::atomic<int> g_items_run{0};
// The item is the address of its own counter, which shows lost or repeated runs; the increment is
// atomic because workers run on several threads.
std::int64_t CountItem(void*, void* item) {
  static_cast<std::atomic<int>*>(item)->fetch_add(1);
  g_items_run.fetch_add(1);
  return 0;
}

struct WaitList {
  void* event;
};

TEST_F(KernelSupportServices, WorkerPoolRunsEveryItemAndSignalsWhenDrained) {
  nuv::HostKernelObject* kernel = nuvhost::KernelObject();
  nuv::ExtensionObject* loaded = kernel->load_extension(kernel, u"QZEPDL", 6, 0);  // any case
  ASSERT_NE(loaded, nullptr);
  auto* extension = reinterpret_cast<nuvhost::qzepdl::ExtensionObject*>(loaded);
  nuvhost::qzepdl::CreationRecord record{};
  record.workers = 3;
  record.workers_again = 3;
  record.one = 1;
  record.routine = &CountItem;
  record.tag = 0xA0000000u;
  nuvhost::qzepdl::PoolObject* pool = extension->create_pool(extension, &record, nullptr, nullptr);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->owner->worker_count(), 3);

  auto list_init = Routine<nuv::svc::EventListInit>(host());
  auto wait = Routine<nuv::svc::EventWait>(host());
  void* event = kernel->create_event(kernel, 0, 0);
  ASSERT_NE(event, nullptr);
  for (int round = 0; round < 20; ++round) {
    // The queued items point into this vector, so it must outlive their runs: the wait below has
    // to finish before the round ends and destroys it.
    std::vector<std::atomic<int>> counts(200);
    for (auto& count : counts) ASSERT_EQ(pool->enqueue(pool, &count, nullptr, nullptr, nullptr), 0);
    WaitList list{nullptr};
    list_init(&list, event);
    // Asked for only after all 200 items are queued, so the event stands for the whole round;
    // after_wait then follows the wait before the pool is used again.
    ASSERT_EQ(pool->signal_when_drained(pool, event), 0);
    ASSERT_EQ(wait(nullptr, 1, 1, &list), 0);
    pool->after_wait(pool);
    for (const auto& count : counts) ASSERT_EQ(count.load(), 1);  // each item exactly once
  }
  // Nothing pending: the event is signalled at once.
  WaitList list{nullptr};
  list_init(&list, event);
  ASSERT_EQ(pool->signal_when_drained(pool, event), 0);
  EXPECT_EQ(wait(nullptr, 1, 1, &list), 0);
  EXPECT_NE(pool->signal_when_drained(pool, nullptr), 0);

  // Teardown runs from the inside out: the pool is closed, then released, and only then the
  // extension that created it.
  pool->close(pool, nullptr, nullptr, nullptr);
  pool->release(pool);
  extension->release(extension);
  EXPECT_EQ(nuvhost::LoadExtension("nosuchextension"), nullptr);
}

TEST_F(KernelSupportServices, PoolRefusesUnusableCreationRecords) {
  nuv::ExtensionObject* loaded = nuvhost::LoadExtension("qzepdl");
  auto* extension = reinterpret_cast<nuvhost::qzepdl::ExtensionObject*>(loaded);
  nuvhost::qzepdl::CreationRecord record{};
  record.routine = &CountItem;
  // Zero, a negative count and one above the maximum must each yield a null pool, with a routine
  // present.
  for (std::int64_t workers : {std::int64_t{0}, std::int64_t{-3}, nuvhost::qzepdl::kMaxWorkers + 1}) {
    record.workers = workers;
    EXPECT_EQ(extension->create_pool(extension, &record, nullptr, nullptr), nullptr) << workers;
  }
  record.workers = 2;
  record.routine = nullptr;
  EXPECT_EQ(extension->create_pool(extension, &record, nullptr, nullptr), nullptr);
  extension->release(extension);
}

}  // namespace

#include "kernels/thread_switches.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernels/vector_kernels.h"
#include "module/host/kernel.h"
#include "module/host/memory.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

constexpr char kGeneralSwitch[] = "_testthread";
constexpr int kGeneralSwitchLength = 11;
constexpr std::int64_t kNameBufferFlags = 12294;

// The switch's value as -1 (unset or missing), 0 or 1.
int SwitchValue(void* table, const char* name, int length) {
  double value = 0;
  if (HostSymbolNumber(table, name, length, &value) < 0 || IsNonFinite(value)) return -1;
  return value != 0 ? 1 : 0;
}

// Reads a numeric system option; false when the host cannot.
bool ReadNumericOption(const char* name, int length, double* value) {
  *value = 0;
  return HostNumericOption(name, length, value) == 0;
}

// CPUCOUNT truncated to an int. A host may hand over any number: one beyond
// int's range is held at the nearest end (NaN gives 0) rather than
// converted with an undefined result.
int TruncatedCount(double cpus) {
  if (std::isnan(cpus)) return 0;
  constexpr double kLowest = std::numeric_limits<int>::min();
  constexpr double kHighest = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(cpus, kLowest, kHighest));
}

}  // namespace

ThreadOptions ReadThreadOptions() {
  ThreadOptions options;
  double threads = 0;
  if (!ReadNumericOption("THREADS", 7, &threads)) {
    options.status = nuv::completion::kFailed;
    options.problem = "problem with global threads option";
    return options;
  }
  options.threads_on = threads != 0 ? 1 : 0;
  double cpus = 0;
  if (!ReadNumericOption("CPUCOUNT", 8, &cpus)) {
    options.status = nuv::completion::kFailed;
    options.problem = "problem with global cpucount option";
    return options;
  }
  options.cpu_count = TruncatedCount(cpus);
  return options;
}

int TestThreadSwitch(const char* key, int key_length) {
  void* table = HostSessionSymbolTable(CurrentSession());
  int result = SwitchValue(table, kGeneralSwitch, kGeneralSwitchLength);
  if (key_length > 0) {
    // One byte more than the name for the formatter's terminating NUL.
    const int size = key_length + kGeneralSwitchLength + 1;
    nuv::HostPool* pool = Host()->default_pool;
    auto* name = static_cast<char*>(AllocateHostBlock(pool, size, kNameBufferFlags));
    if (name != nullptr) {
      const int length = HostFormatToBuffer(name, size, "_testthread%*s", key_length, key);
      const int keyed = SwitchValue(table, name, length);
      if (keyed >= 0 && keyed > result) result = keyed;
      FreeHostBlock(pool, name);
    }
  }
  return result;
}

}  // namespace kestrel

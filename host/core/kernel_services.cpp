// Kernel-object services: named pools, extensions, events, tasks and host
// values; and the small tables for thunks, names, numbers and the clock.
#include "host/core/kernel_services.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "host/core/extension_loading.h"
#include "host/core/kernel_threads.h"
#include "host/core/memory_services.h"
#include "host/core/service_families.h"
#include "host/core/session.h"
#include "interface/format_extension.h"

namespace nuvhost {

namespace {

// Keeps the low seven bits of each UTF-16 unit: ASCII names pass unchanged, while other units fold
// onto an ASCII character (0x00E9 becomes 0x69, 'i'). A length of zero or less gives an empty
// string.
std::string Narrow(const char16_t* name, std::int64_t length) {
  std::string out;
  for (std::int64_t i = 0; i < length; ++i) out += static_cast<char>(name[i] & 0x7F);
  return out;
}

// An event: signalled state guarded by a mutex.
struct HostEvent {
  std::mutex mutex;
  std::condition_variable signalled_cv;
  bool signalled = false;
  // When set, the event stays signalled after a wait; otherwise the wait that sees the signal
  // clears it.
  bool manual_reset = false;
};

void* CreateEvent(nuv::HostKernelObject*, int manual_reset, int initial_state) {
  auto* event = new HostEvent;
  event->manual_reset = manual_reset != 0;
  event->signalled = initial_state != 0;
  // The step owns the event: the handle is valid until the step ends and must not be waited on or
  // signalled after that.
  Session::Current().AtStepEnd([event] { delete event; });
  return event;
}

nuv::NamedPool* CreateNamedPool(nuv::HostKernelObject*, void*, std::int64_t, const char* name) {
  // A null name becomes an empty one.
  return StepPools().Create(name != nullptr ? name : "")->named_pool();
}

nuv::ExtensionObject* LoadExtensionByName(nuv::HostKernelObject*, const char16_t* name, std::int64_t length,
                                          std::int64_t) {
  return LoadExtension(Narrow(name, length));
}

// Waits are the only task request any thread makes of this host.
nuv::TaskObject* FindTask(nuv::HostKernelObject*, int request_kind, void*, void*) {
  return request_kind == nuv::kTaskWaitForObjects ? WaitingTask() : nullptr;
}

// An 8-byte host value: 0 when the caller's area holds 8 bytes.
int WriteEightBytes(std::int64_t value, void* out_value, std::int64_t* size_in_out) {
  // On 1 neither the value nor the size has been written.
  if (out_value == nullptr || size_in_out == nullptr || *size_in_out < 8) return 1;
  std::memcpy(out_value, &value, sizeof value);
  *size_in_out = sizeof value;
  return 0;
}

int ReadHostValue(nuv::HostKernelObject*, const char16_t* name, std::int64_t length, std::int64_t,
                  void* out_value, std::int64_t* size_in_out) {
  const std::string key = Narrow(name, length);
  // The session's encoding: this host reads and writes UTF-8 throughout.
  if (key == nuv::kSessionEncodingValueName)
    return WriteEightBytes(nuv::kSessionEncodingUtf8, out_value, size_in_out);
  if (key == "host.cpucount") {
    std::int64_t count = static_cast<std::int64_t>(std::thread::hardware_concurrency());
    // The option overrides the detected count only when it parses to a positive number; text such
    // as "abc" parses to 0 and leaves the detected count standing.
    if (auto option = Session::Current().Option("CPUCOUNT")) {
      const long long requested = std::atoll(option->c_str());
      if (requested > 0) count = requested;
    }
    // hardware_concurrency may return 0 when the count cannot be determined, so callers get at
    // least 1.
    if (count <= 0) count = 1;
    if (size_in_out == nullptr || *size_in_out < static_cast<std::int64_t>(sizeof(std::int32_t))) return 1;
    // The caller's size picks the width: 8 bytes or more receive a 64-bit count, 4 to 7 bytes a
    // 32-bit one, and the size is then set to what was written. A caller passing 4 gets an int32
    // and 4 back.
    if (*size_in_out >= static_cast<std::int64_t>(sizeof(std::int64_t))) {
      std::memcpy(out_value, &count, sizeof count);
      *size_in_out = sizeof count;
    } else {
      const auto narrow = static_cast<std::int32_t>(count);
      std::memcpy(out_value, &narrow, sizeof narrow);
      *size_in_out = sizeof narrow;
    }
    return 0;
  }
  // A name not handled above gives 1, with the caller's area and size untouched.
  return 1;
}

int StaticValue(int, std::int32_t* out_value, std::uint32_t) {
  *out_value = 0;
  return 0;
}

// Filled in during static initialisation; members not assigned here keep their value-initialised
// state.
nuv::HostKernelObject g_kernel = [] {
  nuv::HostKernelObject kernel{};
  kernel.create_event = &CreateEvent;
  kernel.create_sync_object = &CreateSyncObject;
  kernel.create_thread = &CreateThread;
  kernel.create_named_pool = &CreateNamedPool;
  kernel.load_extension = &LoadExtensionByName;
  kernel.find_task = &FindTask;
  kernel.read_host_value = &ReadHostValue;
  kernel.static_value = &StaticValue;
  kernel.default_task = nullptr;
  return kernel;
}();

// ---- thunks: module routines are callable by the host as they are ----
int MakeThunk(nuv::ServiceRoutine routine, nuv::ServiceRoutine* out_thunk, nuv::Handle, void*) {
  *out_thunk = routine;
  return 0;
}
// Nothing to free: MakeThunk hands back the routine itself, and events are deleted at the end of
// the step.
int Release(void* thunk_or_object) {
  (void)thunk_or_object;
  return 0;
}

// Host modules loaded by name (the optimisation-engine bridge): 0 with the
// module's handle, -1 (and a log warning) when this host has no such module.
int LoadModule(nuv::Handle* out_module, const char* name, int, int, int, int) {
  *out_module = name != nullptr ? LoadHostModule(name) : nullptr;
  if (*out_module != nullptr) return 0;
  Session::Current().Log(LogLevel::Warning, std::string("The host module ") + (name != nullptr ? name : "?") +
                                                " is not available in this host.");
  return -1;
}
nuv::ServiceRoutine ModuleEntry(nuv::Handle module) { return HostModuleEntry(module); }

// Writes exactly length bytes and no terminator. Each byte is read before its place is written, so
// out may be text itself. The cast to unsigned char is needed because toupper is undefined for
// negative char values.
int Upcase(const char* text, int length, char* out) {
  for (int i = 0; i < length; ++i)
    out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  return 0;
}

// Ignores case and does not stop at a null byte, so both names must hold at least length bytes.
int CompareNames(const char* text, const char* other, int length) {
  for (int i = 0; i < length; ++i) {
    const int a = std::toupper(static_cast<unsigned char>(text[i]));
    const int b = std::toupper(static_cast<unsigned char>(other[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// Compares as if the shorter text were padded with blanks: "AB" equals "AB  ", but is greater than
// "AB" followed by a tab, since a blank (32) exceeds a tab (9). Bytes compare as unsigned, so
// those above 127 sort after ASCII.
int CompareCollated(const char* text, int length, const char* other, int other_length, int) {
  const int n = std::max(length, other_length);
  for (int i = 0; i < n; ++i) {
    const unsigned char a = i < length ? static_cast<unsigned char>(text[i]) : ' ';
    const unsigned char b = i < other_length ? static_cast<unsigned char>(other[i]) : ' ';
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

int ParseNumber(const char* text, int length, int, int* out_used, double* out_value) {
  // strtod needs a terminated string, which the counted text need not be; a negative length counts
  // as empty.
  const std::string copy(text, static_cast<std::size_t>(std::max(length, 0)));
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  const int used = static_cast<int>(end - copy.c_str());
  if (out_used != nullptr) *out_used = used;
  // Only text with no leading number fails, leaving out_value unwritten. "12abc" succeeds with
  // value 12 and 2 characters used, so a caller that wants the whole text to be numeric must
  // compare out_used with the length.
  if (used == 0) return 1;
  if (out_value != nullptr) *out_value = value;
  return 0;
}

nuv::Handle SessionEncoding(void*) {
  // Static, so the returned pointer stays valid after the call.
  static char encoding[] = "UTF-8";
  return encoding;
}

// Wait lists hold one event to wait for.
struct WaitList {
  HostEvent* event;
};
// Stores the event in the caller's memory without taking ownership; a second call on the same list
// replaces the first event.
int EventListInit(void* wait_list, void* entry) {
  static_cast<WaitList*>(wait_list)->event = static_cast<HostEvent*>(entry);
  return 0;
}
// The integer arguments are ignored, so no time limit applies: the call blocks until
// SignalHostEvent sets the event. An empty list returns -1 at once.
int EventWait(void*, int, int, void* wait_list) {
  HostEvent* event = static_cast<WaitList*>(wait_list)->event;
  if (event == nullptr) return -1;
  std::unique_lock lock(event->mutex);
  // The predicate returns immediately for an event already signalled and goes back to sleep after
  // a spurious wakeup.
  event->signalled_cv.wait(lock, [event] { return event->signalled; });
  // Cleared while the lock is still held, so one signal lets just one waiter through.
  if (!event->manual_reset) event->signalled = false;
  return 0;
}
int EventListFinish() { return 0; }

// The math library's double precision errors: one NOTE per error, naming the
// function, the kind of error and the arguments; the library's result
// stands. 1 tells the library the error is handled.
const char* MathErrorKind(std::int32_t kind) {
  switch (kind) {
    case nuv::math_error::kDomain:
      return "argument outside its domain";
    case nuv::math_error::kSingularity:
      return "singularity";
    case nuv::math_error::kOverflow:
      return "result too large";
    case nuv::math_error::kUnderflow:
      return "result too small";
    case nuv::math_error::kTotalLoss:
      return "total loss of significance";
    case nuv::math_error::kPartialLoss:
      return "partial loss of significance";
    default:
      return "unknown error";
  }
}
int MathError(nuv::MathException* exception) {
  if (exception == nullptr) return 0;
  char text[160];
  // 17 significant digits are enough to identify a double exactly; snprintf cuts a longer message
  // to fit the buffer.
  std::snprintf(text, sizeof text, "The math library reports %s in %s(%.17g, %.17g); the result is %.17g.",
                MathErrorKind(exception->kind), exception->function != nullptr ? exception->function : "?",
                exception->first, exception->second, exception->result);
  Session::Current().Log(LogLevel::Note, text);
  return 1;
}

// Wall-clock seconds since the Unix epoch, with a fraction. The value can jump when the system
// time is adjusted.
double Clock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Session symbols live in the session's options under "SYMBOL.<name>".
void* SessionSymbolTable(nuv::Handle) { return &Session::Current(); }
// The table must be the pointer from SessionSymbolTable. Returns -1, leaving out unwritten, when
// the symbol is absent or does not begin with a number; text after the number is ignored.
int SymbolNumber(void* table, const char* name, int length, double* out) {
  auto* session = static_cast<Session*>(table);
  auto value = session->Option("SYMBOL." + std::string(name, static_cast<std::size_t>(length)));
  if (!value) return -1;
  char* end = nullptr;
  const double number = std::strtod(value->c_str(), &end);
  if (end == value->c_str()) return -1;
  *out = number;
  return 0;
}

}  // namespace

void SignalHostEvent(void* event_handle) {
  auto* event = static_cast<HostEvent*>(event_handle);
  {
    // Setting the flag under the lock keeps a waiter from missing the signal between testing the
    // flag and going to sleep.
    std::lock_guard lock(event->mutex);
    event->signalled = true;
  }
  // Wakes every waiter: a manual-reset event releases them all, while otherwise the first clears
  // the flag and the rest sleep again.
  event->signalled_cv.notify_all();
}

// Points to a static object, which the caller must not free.
nuv::HostKernelObject* KernelObject() { return &g_kernel; }

// Binds the table services to their slots. The event, thread and pool functions are not among
// them; the module reaches those through the kernel object.
void InstallKernelServices(ServiceRegistry& registry) {
  registry.Install<nuv::svc::MakeThunk>(&nuvhost::MakeThunk);
  registry.Install<nuv::svc::Release>(&nuvhost::Release);
  registry.Install<nuv::svc::LoadModule>(&nuvhost::LoadModule);
  registry.Install<nuv::svc::ModuleEntry>(&nuvhost::ModuleEntry);
  registry.Install<nuv::svc::Upcase>(&nuvhost::Upcase);
  registry.Install<nuv::svc::CompareNames>(&nuvhost::CompareNames);
  registry.Install<nuv::svc::CompareCollated>(&nuvhost::CompareCollated);
  registry.Install<nuv::svc::ParseNumber>(&nuvhost::ParseNumber);
  registry.Install<nuv::svc::SessionEncoding>(&nuvhost::SessionEncoding);
  registry.Install<nuv::svc::EventListInit>(&nuvhost::EventListInit);
  registry.Install<nuv::svc::EventWait>(&nuvhost::EventWait);
  registry.Install<nuv::svc::EventListFinish>(&nuvhost::EventListFinish);
  registry.Install<nuv::svc::Clock>(&nuvhost::Clock);
  registry.Install<nuv::svc::MathError>(&nuvhost::MathError);
  registry.Install<nuv::svc::SessionSymbolTable>(&nuvhost::SessionSymbolTable);
  registry.Install<nuv::svc::SymbolNumber>(&nuvhost::SymbolNumber);
}

}  // namespace nuvhost

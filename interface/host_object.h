#pragma once
// Records that the host hands the module at load time, laid out byte for
// byte as both sides read them. The module reads only the fields named here;
// everything else in the host's own records is the host's business.
#include <cstddef>
#include <cstdint>

#include "interface/thread_objects.h"

namespace nuv {

// Every host service routine is stored untyped; each call site casts it to
// the signature its service slot names (service_slots.h).
using ServiceRoutine = void (*)();

// An opaque host object: a data set, a layout, a file, a session.
using Handle = void*;

inline constexpr int kServiceTableCount = 473;  // highest table index used is 472

// A memory pool object of the host: two routines at its head.
struct HostPool;
using PoolAllocateFn = void* (*)(HostPool* pool, std::int64_t size, std::int64_t flags);
using PoolFreeFn = void (*)(HostPool* pool, void* block, std::int64_t size, std::int64_t mode);
struct HostPool {
  PoolAllocateFn allocate;  // +0
  PoolFreeFn free;          // +8
};
static_assert(offsetof(HostPool, allocate) == 0);
static_assert(offsetof(HostPool, free) == 8);

// A named pool made through the kernel object; released as a whole.
struct NamedPool;
using NamedPoolDestroyFn = void (*)(NamedPool* pool);
using NamedPoolAllocateFn = void* (*)(NamedPool* pool, std::int64_t size, std::uint32_t flags);
using NamedPoolFreeFn = void (*)(NamedPool* pool, void* block, std::int64_t size);
struct NamedPool {
  void* reserved0;               // +0
  void* reserved8;               // +8
  NamedPoolDestroyFn destroy;    // +16
  NamedPoolAllocateFn allocate;  // +24
  NamedPoolFreeFn free;          // +32
};
static_assert(offsetof(NamedPool, destroy) == 16);
static_assert(offsetof(NamedPool, allocate) == 24);
static_assert(offsetof(NamedPool, free) == 32);
inline constexpr std::uint32_t kNamedPoolAllocateFlags = 0x80000000u;

// Every extension object carries its release routine at byte 16.
struct ExtensionObject;
using ExtensionReleaseFn = int (*)(ExtensionObject* self);
struct ExtensionObject {
  void* reserved0;
  void* reserved8;
  ExtensionReleaseFn release;  // +16
};
static_assert(offsetof(ExtensionObject, release) == 16);

// Task object: its request routine sits at byte 112.
struct TaskObject;
using TaskRequestFn = int (*)(TaskObject* task, int request_kind, void* message_area, void* status_area,
                              std::uint8_t flag, std::int64_t wait_time);
struct TaskObject {
  std::uint8_t reserved[112];
  TaskRequestFn request;  // +112
};
static_assert(offsetof(TaskObject, request) == 112);

struct HostKernelObject;
using KernelCreateEventFn = void* (*)(HostKernelObject* kernel, int manual_reset, int initial_state);
using KernelNamedPoolFn = NamedPool* (*)(HostKernelObject* kernel, void* zeroed_record24, std::int64_t zero,
                                         const char* name);
using KernelLoadExtensionFn = ExtensionObject* (*)(HostKernelObject* kernel, const char16_t* name,
                                                   std::int64_t length, std::int64_t zero);
// Creates a synchronisation object whose initial state is *initial_state
// (0 clear); null when none can be had.
using KernelCreateSyncObjectFn = SyncObject* (*)(HostKernelObject* kernel, const std::uint8_t* initial_state,
                                                 std::int64_t zero, std::int64_t zero_again);
// Starts a thread running the descriptor's routine; null when none can be had.
using KernelCreateThreadFn = ThreadObject* (*)(HostKernelObject* kernel, const ThreadDescriptor* descriptor,
                                               std::int64_t zero, std::int64_t zero_again);
using KernelTaskFn = TaskObject* (*)(HostKernelObject* kernel, int request_kind, void* message_area,
                                     void* status_area);
using KernelHostValueFn = int (*)(HostKernelObject* kernel, const char16_t* name, std::int64_t length,
                                  std::int64_t kind, void* out_value, std::int64_t* size_in_out);
using KernelStaticValueFn = int (*)(int code, std::int32_t* out_value, std::uint32_t flags);

// The kernel object: routines at fixed byte offsets.
struct HostKernelObject {
  std::uint8_t reserved0[16];
  KernelCreateEventFn create_event;             // +16
  KernelCreateSyncObjectFn create_sync_object;  // +24
  KernelCreateThreadFn create_thread;           // +32
  std::uint8_t reserved40[8];
  KernelNamedPoolFn create_named_pool;  // +48
  std::uint8_t reserved56[16];
  KernelLoadExtensionFn load_extension;  // +72
  std::uint8_t reserved80[8];
  KernelTaskFn find_task;  // +88
  std::uint8_t reserved96[16];
  KernelHostValueFn read_host_value;  // +112
  std::uint8_t reserved120[144];
  KernelStaticValueFn static_value;  // +264
  std::uint8_t reserved272[1168];
  TaskObject* default_task;  // +1440
};
static_assert(offsetof(HostKernelObject, create_event) == 16);
static_assert(offsetof(HostKernelObject, create_sync_object) == 24);
static_assert(offsetof(HostKernelObject, create_thread) == 32);
static_assert(offsetof(HostKernelObject, create_named_pool) == 48);
static_assert(offsetof(HostKernelObject, load_extension) == 72);
static_assert(offsetof(HostKernelObject, find_task) == 88);
static_assert(offsetof(HostKernelObject, read_host_value) == 112);
static_assert(offsetof(HostKernelObject, static_value) == 264);
static_assert(offsetof(HostKernelObject, default_task) == 1440);

// The step's task record: the module finds the session handle and the slot
// for the step's procedure context through it.
struct StepContextRecord {  // reached through task +72, then +80
  std::uint8_t reserved0[160];
  void* procedure_context;  // +160
  std::uint8_t reserved168[48];
  void* message_pool;  // +216: the step's string pool of saved message texts
  void* title_record;  // +224
};
static_assert(offsetof(StepContextRecord, procedure_context) == 160);
static_assert(offsetof(StepContextRecord, message_pool) == 216);
static_assert(offsetof(StepContextRecord, title_record) == 224);

struct StepLinkRecord {  // task +72
  std::uint8_t reserved0[80];
  StepContextRecord* context_record;  // +80
};
static_assert(offsetof(StepLinkRecord, context_record) == 80);

struct TaskRecord {
  void* current;  // +0: the current task record, or 1 meaning this record
  std::uint8_t reserved8[64];
  StepLinkRecord* link;  // +72
  std::uint8_t reserved80[192];
  void* session;  // +272
};
static_assert(offsetof(TaskRecord, link) == 72);
static_assert(offsetof(TaskRecord, session) == 272);

struct NationalLanguageRecord {
  std::uint8_t reserved0[24];
  void* collation;  // +24: null when the session has no collation object
};
static_assert(offsetof(NationalLanguageRecord, collation) == 24);

struct CpuFeatureRecord {
  std::uint8_t reserved0[784];
  const std::int32_t* features;  // +784
};
static_assert(offsetof(CpuFeatureRecord, features) == 784);

// The host object given to mcn_main.
struct HostObject {
  ServiceRoutine* const* service_root;  // +0: table T at entry T
  std::uint8_t* usage_flags;            // +8: byte T set when table T is entered
  std::uint8_t reserved16[16];
  TaskRecord* task;                  // +32
  HostPool* default_pool;            // +40
  const std::uint8_t* upcase_table;  // +48
  std::uint8_t reserved56[8];
  const std::uint8_t* char_class_table;  // +64: 0x08 marks a blank
  std::uint8_t reserved72[32];
  NationalLanguageRecord* national_language;  // +104
  std::uint8_t reserved112[40];
  HostPool* second_pool;  // +152
  std::uint8_t reserved160[288];
  TaskRecord* current_task;  // +448
  std::uint8_t reserved456[40];
  CpuFeatureRecord* cpu_record;  // +496
  std::uint8_t reserved504[152];
  HostKernelObject* kernel;  // +656
};
static_assert(offsetof(HostObject, service_root) == 0);
static_assert(offsetof(HostObject, usage_flags) == 8);
static_assert(offsetof(HostObject, task) == 32);
static_assert(offsetof(HostObject, default_pool) == 40);
static_assert(offsetof(HostObject, upcase_table) == 48);
static_assert(offsetof(HostObject, char_class_table) == 64);
static_assert(offsetof(HostObject, national_language) == 104);
static_assert(offsetof(HostObject, second_pool) == 152);
static_assert(offsetof(HostObject, current_task) == 448);
static_assert(offsetof(HostObject, cpu_record) == 496);
static_assert(offsetof(HostObject, kernel) == 656);

inline constexpr std::uint8_t kCharClassBlank = 0x08;

}  // namespace nuv

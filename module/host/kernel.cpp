/*
 * Reaches the host through the function pointers of the kernel object, which each call fetches
 * anew with Kernel(). Names come in as narrow text and are widened to 16-bit units first, because
 * the kernel's name lookups take them in that form with a length counted in units.
 */
#include "module/host/kernel.h"

#include <string>

namespace kestrel {

namespace {
constexpr int kStaticValueCode = 33;
constexpr std::uint32_t kStaticValueFlags = 0x10000000u;

// Converts char by char without decoding, so names must be plain ASCII: "host.cpucount" gives 13
// units, while a multi-byte character would become several wrong ones.
std::u16string Widen(std::string_view name) { return std::u16string(name.begin(), name.end()); }
}  // namespace

nuv::ExtensionObject* LoadHostExtension(std::string_view name) {
  const std::u16string wide = Widen(name);
  nuv::HostKernelObject* kernel = Kernel();
  return kernel->load_extension(kernel, wide.c_str(), static_cast<std::int64_t>(wide.size()), 0);
}

int ReadHostValue(std::string_view name, void* out, std::int64_t* size_in_out) {
  const std::u16string wide = Widen(name);
  nuv::HostKernelObject* kernel = Kernel();
  return kernel->read_host_value(kernel, wide.c_str(), static_cast<std::int64_t>(wide.size()), 3, out,
                                 size_in_out);
}

std::uint32_t SendTaskRequest(void* target, int request_kind, void* message_area, void* status_area,
                              std::uint8_t flag, std::int64_t wait_time) {
  nuv::HostKernelObject* kernel = Kernel();
  auto* task = static_cast<nuv::TaskObject*>(target);
  // Null or the kernel itself means no particular task: find_task is asked first, then
  // default_task is tried. Another target is cast unchecked, so it must really be a TaskObject.
  if (target == nullptr || target == static_cast<void*>(kernel)) {
    task = kernel->find_task(kernel, request_kind, message_area, status_area);
    if (task == nullptr) task = kernel->default_task;
    if (task == nullptr) return kNoTaskAvailable;
  }
  return static_cast<std::uint32_t>(
      task->request(task, request_kind, message_area, status_area, flag, wait_time));
}

std::int32_t KernelValueByCode() {
  std::int32_t value = 0;
  Kernel()->static_value(kStaticValueCode, &value, kStaticValueFlags);
  return value;
}

}  // namespace kestrel

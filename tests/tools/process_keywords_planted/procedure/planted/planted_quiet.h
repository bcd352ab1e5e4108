#pragma once
// Planted: reads a process through the table only; counts for nothing.
namespace planted {

bool AnyProcess(const kestrel::ModelFlags& flags) {
  for (const kestrel::ProcessFlag& entry : kestrel::kProcessFlags) {
    if (flags.*(entry.flag) != 0) return true;
  }
  return false;
}

}  // namespace planted

#pragma once
// Planted: this file names a process's byte and its TYPE= value; a comment
// naming ModelFlags::egarch or f.qgarch and the literal below count for
// neither.
namespace planted {

bool AsksForQgarch(const kestrel::ModelFlags& flags) { return flags.qgarch != 0; }

bool IsPower(kestrel::kestrel_options::ModelGarchType type) {
  return type == kestrel::kestrel_options::ModelGarchType::kPgarch;
}

const char* Title() { return "f.egarch"; }

}  // namespace planted

#pragma once
// Planted: reads the description only.
namespace planted {

int Base(const variance::VarianceProcess& process) { return process.name_code_base; }

}  // namespace planted

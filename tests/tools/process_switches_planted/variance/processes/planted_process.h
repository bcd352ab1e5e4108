#pragma once
// A process's own file: its branches and names are where they belong.
namespace planted {
inline bool IsPlantedPower(VarianceModelType type) { return type == VarianceModelType::kPgarch; }
inline constexpr const char* kPlantedName = "PARCHB";
}  // namespace planted

#pragma once
// Planted: a process's own file gives its keyword; not counted.
inline constexpr int kValue = static_cast<int>(kestrel::kestrel_options::ModelGarchType::kQgarch);

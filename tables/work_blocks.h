#pragma once
// Work blocks of the test sections, taken from the host's default pool and
// given back with FreeHostBlock.
#include <cstdint>

namespace kestrel {

inline constexpr std::int64_t kWorkBlockFlags = 8198;
inline constexpr std::int64_t kFilterBlockFlags = 8196;

void* AllocateWorkBlock(std::int64_t bytes);
// One double's worth of work space.
void* AllocateWorkWord();
void* AllocateFilterBlock(std::int64_t bytes);
// Gives a block of the above back to the default pool.
void FreeWorkBlock(void* block);

}  // namespace kestrel

#pragma once
// Taking the levels of a CLASS variable out of the level tree and putting
// them into the order its ORDER rule asks for, with the reference level
// last.
#include <cstdint>

#include "design/levelize_pass.h"

namespace kestrel {

int CollectClassLevels(nuv::HostPool* pool, LevelizePass* pass, DesignDescription* design, int k);

// The level nodes of variable k in ascending text order are nodes[0..n-1].
void SortClassLevels(nuv::HostPool* pool, DesignDescription* design, int k, LevelNode* const* nodes, int n);

// Diminishing-increment insertion sort of n fixed-width records under a
// key descriptor ("L", "-L", "D", "-D", "S", "-S", "X", "-X") and a
// secondary descriptor (used on equal X counts; " " for none).
void SortLevelRecords(std::uint8_t* records, int n, std::int64_t* positions, const char* primary,
                      const char* secondary, int key_length, int record_width);

}  // namespace kestrel

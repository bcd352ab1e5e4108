#pragma once
// Taking the levels of a CLASS variable out of the level tree and putting
// them into the order its ORDER rule asks for, with the reference level
// last.
#include <cstdint>

#include "design/levelize_pass.h"
#include "module/host/findings.h"

namespace kestrel {

// The levels of CLASS variable k from the pass's tree, ordered; returns
// their count. *step_end_code receives 0, or the completion code the step
// must end with when the levels cannot be used (see SortClassLevels), the
// finding that says why in `findings`.
int CollectClassLevels(nuv::HostPool* pool, LevelizePass* pass, DesignDescription* design, int k,
                       std::int32_t* step_end_code, Findings& findings);

// The level nodes of variable k in ascending text order are nodes[0..n-1].
// Returns 0, or the completion code the step must end with after a
// finding: 1012 when the coding matrix would be too large, 3000 when the
// reference text is not among the levels.
[[nodiscard]] int SortClassLevels(nuv::HostPool* pool, DesignDescription* design, int k,
                                  LevelNode* const* nodes, int n, Findings& findings);

// Diminishing-increment insertion sort of n fixed-width records under a
// key descriptor ("L", "-L", "D", "-D", "S", "-S", "X", "-X") and a
// secondary descriptor (used on equal X counts; " " for none).
void SortLevelRecords(std::uint8_t* records, int n, std::int64_t* positions, const char* primary,
                      const char* secondary, int key_length, int record_width);

}  // namespace kestrel

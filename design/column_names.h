#pragma once
// Labels and names of the design columns.
#include "design/design_context.h"

namespace kestrel {

// Label: the effect's name, then for each CLASS member a blank and the
// column's level text; name: the first 32 characters of the label made a
// valid variable name by the host.
void BuildDesignColumnNames(DesignDescription* design, nuv::HostPool* pool, int effect_index,
                            int widest_effect_name);

// Makes the names of all columns unique (A, A2, A3, ...); sets flags B bit
// 0x80 when a name changed. What the name tree found goes to `findings`.
void MakeColumnNamesUnique(DesignDescription* design, nuv::HostPool* pool, Findings& findings);

inline constexpr int kLongestColumnName = 32;

}  // namespace kestrel

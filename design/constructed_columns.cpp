// The columns constructed effects give the effects that use them: how many,
// and which basis value and CLASS levels each column stands for.
#include <cstring>
#include <vector>

#include "design/constructed_effect.h"
#include "design/design_context.h"
#include "design/design_host.h"

namespace kestrel {

// Multiplies the basis sizes of the effect's constructed members: sizes 2 and 3 give 6. No
// members, or a design without the table, gives 1, the neutral factor.
int ConstructedBasisProduct(const DesignDescription& design, const DesignEffect& effect) {
  if (design.constructed_effects == nullptr) return 1;
  int product = 1;
  for (int c = 0; c < effect.constructed_count; ++c)
    product *= design.constructed_effects[effect.constructed[c]].basis_size;
  return product;
}

void LabelConstructedEffects(DesignContext* context) {
  DesignDescription* design = context->design;
  if (design->constructed_effects == nullptr) return;
  for (int c = 0; c < design->constructed_count; ++c)
    ConstructedEffectLabels(context, &design->constructed_effects[c]);
}

// Replaces the CLASS-only rows by wider ones that start with k basis indexes. Run it once per
// effect: a second run would take the widened rows for the CLASS table and copy the wrong cells.
bool BuildConstructedColumnRows(DesignDescription* design, nuv::HostPool* pool, DesignEffect* effect) {
  const int k = effect->constructed_count;
  if (k == 0 || design->constructed_effects == nullptr) return true;
  const int class_width = effect->class_member_total;
  const int width = k + class_width;
  const int parts = effect->class_part_count;
  const std::int32_t* level_table = effect->column_rows;
  auto* rows = PoolArray<std::int32_t>(pool, static_cast<std::int64_t>(effect->column_count) * width);
  if (rows == nullptr && effect->column_count > 0) return false;
  // Strides: the CLASS part varies fastest, then the last member's basis,
  // the first member's slowest.
  std::int64_t stride = parts;
  std::vector<std::int64_t> strides(static_cast<std::size_t>(k));
  const int members = k;
  // Going from the last member to the first gives each the product of all that varies faster. With
  // sizes 2 and 3 and 4 CLASS parts the strides are 12 and 4, so column 17 gets basis indexes 1
  // and 1 and CLASS part 1.
  for (int j = members - 1; j >= 0; --j) {
    strides[static_cast<std::size_t>(j)] = stride;
    stride *= design->constructed_effects[effect->constructed[j]].basis_size;
  }
  for (std::int64_t c = 0; c < effect->column_count; ++c) {
    std::int32_t* row = rows + c * width;
    for (int j = 0; j < members; ++j) {
      const int size = design->constructed_effects[effect->constructed[j]].basis_size;
      row[j] = static_cast<std::int32_t>((c / strides[static_cast<std::size_t>(j)]) % size);
    }
    if (class_width > 0 && level_table != nullptr && parts > 0) {
      std::memcpy(row + k, level_table + (c % parts) * class_width,
                  sizeof(std::int32_t) * static_cast<std::size_t>(class_width));
    }
  }
  // The old table is read in the loop above, so the pointer may change only here.
  effect->column_rows = rows;
  effect->combination_width = width;
  return true;
}

}  // namespace kestrel

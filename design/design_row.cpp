// Design rows: one value per design column for the current observation,
// and the CLASS codings of the reduced-column form.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "design/constructed_effect.h"
#include "design/design_context.h"
#include "design/design_host.h"
#include "module/host/debug_assert.h"

namespace kestrel {

// Turns a level into its coded columns, multiplied by scale. The columns are zeroed first, so a
// negative (missing) level yields a zero row, and each coding below writes just what differs from
// zero. There is one column fewer than there are levels.
void CodeClassLevel(const DesignVariable& record, double* out, int level, int columns, double scale) {
  if (columns <= 0) return;
  for (int j = 0; j < columns; ++j) out[j] = 0;
  if (level < 0) return;
  const int r = record.reference;
  const int levels = columns + 1;
  switch (record.coding) {
    case 0:
    case 2:
      // The reference level has no column of its own, so levels above it move down by one. With
      // four levels and reference 1, levels 0, 2 and 3 set columns 0, 1 and 2. At the reference,
      // coding 0 fills the row with -scale, while coding 2 leaves zeros.
      if (level < r) {
        out[level] = scale;
      } else if (level == r) {
        if (record.coding == 0) {
          for (int j = 0; j < columns; ++j) out[j] = -scale;
        }
      } else if (level - 1 < columns) {
        out[level - 1] = scale;
      }
      break;
    case 4: {
      const bool numeric = record.variable != nullptr && record.variable->type == nuv::kVariableNumeric;
      // A numeric variable is coded by powers of its level's value, others by powers of the
      // level's position from 1: level 2 gives 3, 9, 27 at scale 1.
      const double v = numeric && record.level_values != nullptr ? record.level_values[level].number
                                                                 : level + 1.0;
      if (v != 0) {
        for (int j = 0; j < columns; ++j) out[j] = std::pow(v, j + 1) * scale;
      }
      break;
    }
    case 7:
      // Level 0 stays all zero, and each higher level switches on one more leading column.
      for (int j = 0; j < level && j < columns; ++j) out[j] = scale;
      break;
    case 9: {
      // With three levels and scale 1 this is sqrt(4.5 / 8) = 0.75, so level 1 gives 0.75, -0.75.
      const double c = scale * std::sqrt(1.5 * levels / (static_cast<double>(levels) * levels - 1));
      for (int j = 0; j < columns; ++j) out[j] = j < level ? c : -c;
      break;
    }
    default:
      if (record.coding_matrix != nullptr) {
        // The matrix is stored by level, one row of `columns` values each. Without a matrix the
        // row stays zero.
        const double* row = record.coding_matrix + static_cast<std::ptrdiff_t>(level) * columns;
        for (int j = 0; j < columns; ++j) out[j] = row[j] * scale;
      }
      break;
  }
}

// Writes the class part of effect e at y and returns the width of the block it filled, or 0 when
// nothing was written. It sets only the current block, or a single column, so the caller must have
// zeroed y beforehand.
int CrossClassCodings(DesignContext* context, int e, double* y) {
  DesignDescription* design = context->design;
  const DesignEffect& effect = design->effects[e];
  const EffectRowEntry& entry = design->row_entries[e];
  if ((design->flags_a & design_flag_a::kReducedColumns) == 0) {
    const int c = entry.column;
    if (c < 0 || c >= effect.column_count) return 0;
    y[c] = entry.value;
    return 1;
  }
  const std::int32_t* levels = context->level_indexes;
  int block = 0;
  for (int k = 0; k < effect.nested_count; ++k) {
    const DesignVariable& member = design->classes[effect.nested[k]];
    if (levels[effect.nested[k]] < 0) return 0;
    // Nested levels form a mixed-radix number with the last member fastest: levels 1 and 2 of
    // members with 2 and 3 levels give block 1 * 3 + 2 = 5.
    block = block * member.level_count + levels[effect.nested[k]];
  }
  if (effect.crossed_count == 0) {
    y[block] = entry.value;
    return 1;
  }
  // Without an intercept, the first effect keeps a column for every level of its first crossed
  // variable, including the reference.
  const bool full_first = (design->flags_a & design_flag_a::kNoIntercept) != 0 &&
                          &effect == &design->effects[0];
  int g = 1;
  for (int k = 0; k < effect.crossed_count; ++k) {
    const int n = design->classes[effect.crossed[k]].level_count;
    g *= (k == 0 && full_first) ? n : n - 1;
  }
  // A crossed member with one level has no reduced column, so the whole effect is empty.
  if (g == 0) return 0;
  double* z = y + static_cast<std::ptrdiff_t>(block) * g;
  const int first = effect.crossed[0];
  if (levels[first] < 0) return 0;
  int width = 0;
  if (full_first) {
    width = design->classes[first].level_count;
    z[levels[first]] = entry.value;
  } else {
    width = design->classes[first].level_count - 1;
    // The entry's value enters here once. The later members are coded with scale 1, so it isn't
    // multiplied in again.
    CodeClassLevel(design->classes[first], z, levels[first], width, entry.value);
  }
  for (int k = 1; k < effect.crossed_count; ++k) {
    const int member = effect.crossed[k];
    const int columns = design->classes[member].level_count - 1;
    double* scratch = context->scratch_row;
    CodeClassLevel(design->classes[member], scratch, levels[member], columns, 1.0);
    // The product expands in place, from the last column back, so no unread value is overwritten.
    // With width 2 and 3 new columns, z[1] fills 3 to 5 before z[0] fills 0 to 2; `old` is saved
    // because z[0] is itself a target.
    for (int i = width - 1; i >= 0; --i) {
      const double old = z[i];
      for (int j = columns - 1; j >= 0; --j) z[i * columns + j] = old * scratch[j];
    }
    width *= columns;
  }
  return width;
}

namespace {

// The values one constructed member gives the current row. A later column
// of a split spline shows one value of the basis of its first record (the
// record `index` names; the columns follow it in table order); every other
// record gives its own basis.
std::span<const double> ConstructedMemberValues(const DesignDescription& design, int record_index) {
  const ConstructedEffect& record = design.constructed_effects[record_index];
  if (record.kind == constructed_kind::kSpline && record.later_column != 0) {
    const ConstructedEffect& first = design.constructed_effects[record.index];
    // If the first record is 5, record 7 shows basis value 2.
    const auto position = static_cast<std::size_t>(record_index - record.index);
    KESTREL_ASSERT(position < first.basis.size());
    return std::span<const double>(first.basis).subspan(position, 1);
  }
  const auto size = static_cast<std::size_t>(std::max(record.basis_size, 0));
  KESTREL_ASSERT(size <= record.basis.size());
  return std::span<const double>(record.basis).first(size);
}

// Multiplies the b columns at y by the basis values of each constructed
// member in members[0 .. count), the last member first: its first value's
// block is written last, in place, so every block reads the columns before
// they change. The first member ends up varying slowest.
void ApplyConstructedMembers(const DesignDescription& design, const std::int32_t* members, int count,
                             double* y, int b) {
  for (int m = count - 1; m >= 0; --m) {
    const std::span<const double> v = ConstructedMemberValues(design, members[m]);
    const auto width = static_cast<std::ptrdiff_t>(b);
    // With b = 2 and three values, columns 4-5 are written first, then 2-3, and 0-1 last, since
    // those hold the source.
    for (auto k = static_cast<std::ptrdiff_t>(v.size()) - 1; k >= 0; --k) {
      const double factor = v[static_cast<std::size_t>(k)];
      for (std::ptrdiff_t l = 0; l < width; ++l) y[k * width + l] = factor * y[l];
    }
    b *= static_cast<int>(v.size());
  }
}

}  // namespace

// Fills x with the whole row for one observation. Null numeric or levels means the values already
// in the context are used; other arrays are copied there first, because the steps below read the
// context.
void BuildDesignRow(DesignContext* context, const double* numeric, const std::int32_t* levels, double* x) {
  KESTREL_ASSERT(context != nullptr && context->design != nullptr && x != nullptr);
  DesignDescription* design = context->design;
  if (numeric != nullptr && numeric != context->numeric_row) {
    std::memcpy(context->numeric_row, numeric,
                sizeof(double) * static_cast<std::size_t>(design->continuous_count));
  }
  if (levels != nullptr && levels != context->level_indexes) {
    std::memcpy(context->level_indexes, levels,
                sizeof(std::int32_t) * static_cast<std::size_t>(design->class_count));
  }
  const bool constructed = design->constructed_count > 0 && design->constructed_effects != nullptr;
  // The bases are evaluated before any effect is written, since the effects only read stored basis
  // values and one record may read another's.
  if (constructed) {
    ClearConstructedMarks(design);
    for (int c = 0; c < design->constructed_count; ++c)
      ConstructedEffectBasis(context, &design->constructed_effects[c]);
  }
  // CrossClassCodings can return without writing, for instance on a missing level, and relies on
  // these zeros.
  for (int j = 0; j < design->column_total; ++j) x[j] = 0;
  for (int e = 0; e < design->effect_count; ++e) {
    const DesignEffect& effect = design->effects[e];
    double* y = x + effect.first_column;
    if (!constructed || effect.constructed_count == 0) {
      CrossClassCodings(context, e, y);
      continue;
    }
    int members = effect.constructed_count;
    int b = 0;
    if (effect.continuous_count > 0 || effect.class_member_total > 0) {
      CrossClassCodings(context, e, y);
      // The full class part is multiplied, not just the block that was filled, so every column
      // lands at its fixed place.
      b = effect.class_part_count;
    } else {
      // Only constructed members: the last one's values start the columns.
      const std::span<const double> last = ConstructedMemberValues(*design, effect.constructed[members - 1]);
      std::copy(last.begin(), last.end(), y);
      b = static_cast<int>(last.size());
      --members;
    }
    ApplyConstructedMembers(*design, effect.constructed, members, y, b);
  }
}

// Records, for each column of the effect's class part, the level of every member that the column
// stands for: crossed members first, then nested ones. The table comes from the pool. An effect
// with no members or no columns returns early and its table pointer is left as it was.
int BuildColumnLevelRows(DesignDescription* design, nuv::HostPool* pool, DesignEffect* effect) {
  const bool full_first = (design->flags_a & design_flag_a::kNoIntercept) != 0 &&
                          effect == &design->effects[0];
  int p = 1;
  for (int i = 0; i < effect->crossed_count; ++i) {
    const int n = design->classes[effect->crossed[i]].level_count;
    p *= (i == 0 && full_first) ? n : n - 1;
  }
  int q = 1;
  for (int j = 0; j < effect->nested_count; ++j) q *= design->classes[effect->nested[j]].level_count;
  const int total = effect->class_member_total;
  if (total * p * q == 0) return 0;
  std::int32_t* table = PoolArray<std::int32_t>(pool, static_cast<std::int64_t>(p) * q * total);
  effect->column_level_rows = table;
  for (int qi = 0; qi < q; ++qi) {
    for (int pi = 0; pi < p; ++pi) {
      // Columns are numbered as in CrossClassCodings: the nested combination picks a block of p
      // columns, the crossed combination a place inside it.
      std::int32_t* row = table + static_cast<std::ptrdiff_t>(qi * p + pi) * total;
      int rest = pi;
      // Digits come off from the last member, which varies fastest. With radixes 2 and 3, pi = 4
      // gives digit 1 for the last member and 1 for the first.
      for (int i = effect->crossed_count - 1; i >= 0; --i) {
        const DesignVariable& member = design->classes[effect->crossed[i]];
        const bool full = i == 0 && full_first;
        const int radix = full ? member.level_count : member.level_count - 1;
        const int digit = rest % radix;
        rest /= radix;
        const bool shifts = !full && (member.coding == 0 || member.coding == 2 || member.coding == 7);
        // Steps over the reference level, which has no column: with three levels and reference 1,
        // digits 0 and 1 become levels 0 and 2.
        row[i] = shifts && digit >= member.reference ? digit + 1 : digit;
      }
      // Nested members use their full level counts, so their digits are the levels themselves.
      rest = qi;
      for (int j = effect->nested_count - 1; j >= 0; --j) {
        const int radix = design->classes[effect->nested[j]].level_count;
        row[effect->crossed_count + j] = rest % radix;
        rest /= radix;
      }
    }
  }
  return 0;
}

}  // namespace kestrel

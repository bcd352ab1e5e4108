// Design rows: one value per design column for the current observation,
// and the CLASS codings of the reduced-column form.
#include <cmath>
#include <cstring>

#include "design/design_context.h"
#include "design/design_host.h"
#include "module/host/debug_assert.h"

namespace kestrel {

void CodeClassLevel(const DesignVariable& record, double* out, int level, int columns, double scale) {
  if (columns <= 0) return;
  for (int j = 0; j < columns; ++j) out[j] = 0;
  if (level < 0) return;
  const int r = record.reference;
  const int levels = columns + 1;
  switch (record.coding) {
    case 0:
    case 2:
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
      const double v = numeric && record.level_values != nullptr ? record.level_values[level].number
                                                                 : level + 1.0;
      if (v != 0) {
        for (int j = 0; j < columns; ++j) out[j] = std::pow(v, j + 1) * scale;
      }
      break;
    }
    case 7:
      for (int j = 0; j < level && j < columns; ++j) out[j] = scale;
      break;
    case 9: {
      const double c = scale * std::sqrt(1.5 * levels / (static_cast<double>(levels) * levels - 1));
      for (int j = 0; j < columns; ++j) out[j] = j < level ? c : -c;
      break;
    }
    default:
      if (record.coding_matrix != nullptr) {
        const double* row = record.coding_matrix + static_cast<std::ptrdiff_t>(level) * columns;
        for (int j = 0; j < columns; ++j) out[j] = row[j] * scale;
      }
      break;
  }
}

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
    block = block * member.level_count + levels[effect.nested[k]];
  }
  if (effect.crossed_count == 0) {
    y[block] = entry.value;
    return 1;
  }
  const bool full_first = (design->flags_a & design_flag_a::kNoIntercept) != 0 &&
                          &effect == &design->effects[0];
  int g = 1;
  for (int k = 0; k < effect.crossed_count; ++k) {
    const int n = design->classes[effect.crossed[k]].level_count;
    g *= (k == 0 && full_first) ? n : n - 1;
  }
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
    CodeClassLevel(design->classes[first], z, levels[first], width, entry.value);
  }
  for (int k = 1; k < effect.crossed_count; ++k) {
    const int member = effect.crossed[k];
    const int columns = design->classes[member].level_count - 1;
    double* scratch = context->scratch_row;
    CodeClassLevel(design->classes[member], scratch, levels[member], columns, 1.0);
    for (int i = width - 1; i >= 0; --i) {
      const double old = z[i];
      for (int j = columns - 1; j >= 0; --j) z[i * columns + j] = old * scratch[j];
    }
    width *= columns;
  }
  return width;
}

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
  for (int j = 0; j < design->column_total; ++j) x[j] = 0;
  for (int e = 0; e < design->effect_count; ++e) {
    CrossClassCodings(context, e, x + design->effects[e].first_column);
  }
}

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
      std::int32_t* row = table + static_cast<std::ptrdiff_t>(qi * p + pi) * total;
      int rest = pi;
      for (int i = effect->crossed_count - 1; i >= 0; --i) {
        const DesignVariable& member = design->classes[effect->crossed[i]];
        const bool full = i == 0 && full_first;
        const int radix = full ? member.level_count : member.level_count - 1;
        const int digit = rest % radix;
        rest /= radix;
        const bool shifts = !full && (member.coding == 0 || member.coding == 2 || member.coding == 7);
        row[i] = shifts && digit >= member.reference ? digit + 1 : digit;
      }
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

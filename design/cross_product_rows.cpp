// The row kernels of the crossproduct accumulation: the full design row of
// the observation as a rank-one update, or, when every effect fills one
// column per observation, only the products of those entries.
#include <span>

#include "design/cross_product_request.h"
#include "design/design_context.h"
#include "kernels/packed_storage.h"
#include "module/host/debug_assert.h"

namespace kestrel {

namespace {

// Adds the products of the effects' single entries and the responses;
// `row_of` maps a design column to its crossproduct row (negative: left
// out).
template <typename RowOf>
void AddSparseRow(DesignContext* context, const CrossProductRequest& request, const DesignDescription& design,
                  double* matrix, double weight, RowOf row_of) {
  const int p = request.design_order;
  const int q = request.response_count;
  const double* y = request.response_buffer;
  for (int e = 0; e < design.effect_count; ++e) {
    const EffectRowEntry& entry = design.row_entries[e];
    const int ce = row_of(design.effects[e].first_column + entry.column);
    if (ce < 0) continue;
    const double wv = weight * entry.value;
    for (int f = 0; f <= e; ++f) {
      const EffectRowEntry& other = design.row_entries[f];
      const int cf = row_of(design.effects[f].first_column + other.column);
      if (cf < 0) continue;
      matrix[PackedIndex(ce, cf)] += wv * other.value;
    }
    for (int i = 0; i < q; ++i) matrix[PackedIndex(p + i, ce)] += weight * y[i] * entry.value;
  }
  for (int i = 0; i < q; ++i) {
    for (int j = 0; j <= i; ++j) matrix[PackedIndex(p + i, p + j)] += weight * y[i] * y[j];
  }
  ++context->used_row_count;
}

}  // namespace

void AddWeightedDesignRow(DesignContext* context, CrossProductRequest* request, DesignDescription* design,
                          double* row, double* matrix, double weight) {
  KESTREL_ASSERT(row != nullptr && request->design_order == design->column_total);
  const int p = design->column_total;
  const int q = request->response_count;
  BuildDesignRow(context, nullptr, nullptr, row);
  for (int i = 0; i < q; ++i) row[p + i] = request->response_buffer[i];
  const int w = p + q;
  if (PackedRankOneUpdate(std::span<const double>(row, static_cast<std::size_t>(w)), weight,
                          std::span<double>(matrix, PackedSize(w)))) {
    ++context->used_row_count;
  }
}

void AddSparseDesignRowUnmapped(DesignContext* context, CrossProductRequest* request,
                                DesignDescription* design, double* /*row*/, double* matrix, double weight) {
  AddSparseRow(context, *request, *design, matrix, weight, [](int column) { return column; });
}

void AddSparseDesignRow(DesignContext* context, CrossProductRequest* request, DesignDescription* design,
                        double* /*row*/, double* matrix, double weight) {
  const std::int32_t* map = request->column_map;
  KESTREL_ASSERT(map != nullptr);
  AddSparseRow(context, *request, *design, matrix, weight, [map](int column) { return map[column]; });
}

}  // namespace kestrel

// The crossproduct services of a levelized design context and the piece
// list through which they share the crossproduct matrix, its sweep and the
// coefficient block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "design/cross_product_request.h"
#include "design/design_context.h"
#include "design/design_host.h"
#include "interface/completion_code.h"
#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/host/kernel.h"
#include "module/host/messages.h"
#include "module/machine_constants.h"

namespace kestrel {

namespace {

// Relative part of every pivot tolerance: 1e-9 in units of the diagonal,
// with the margin of a few ulps the sweep routines have always used.
constexpr double kRelativePivotTolerance = machine::kUnitRoundoffTimes1e7Decimal;
// Caps the pivot tolerance. The relative part alone would grow with the diagonal: a diagonal of
// 1e6 would give roughly 1e-3, and the cap holds it at 1e-4.
constexpr double kAbsolutePivotCeiling = 1e-4;
// Only stored in the dependency record for its readers. The sweep itself judges each pivot and
// entry by that pivot's own tolerance.
constexpr double kDependencyTolerance = 1e-8;

// Null when the context has no data source. What is allocated here lives as long as the pool, so
// no service frees a piece or a result.
nuv::HostPool* PoolOf(DesignContext* context) {
  return context->data_source != nullptr ? context->data_source->pool : nullptr;
}

// Valid only after AccumulateCrossProducts has set design_order. The services therefore fetch the
// matrix first and read the orders afterwards.
int DesignOrder(const CrossProductRequest& request) { return request.design_order; }
int ResponseCount(const CrossProductRequest& request) { return request.response_count; }
int Order(const CrossProductRequest& request) { return DesignOrder(request) + ResponseCount(request); }

// The size guard of the services: reported once per refusal, and the step
// is to end with 1012. The host calls the services amid output of its own,
// so the refusal goes to the procedure's receiver at once.
bool GuardOrder(DesignContext* context, std::int64_t order) {
  if (CrossProductOrderFits(order)) return true;
  HandOverAtOnce(context->found_while_reading, messages::kWorkAreaTooLarge);
  context->step_end_code = nuv::completion::kFailed;
  return false;
}

// Null means that the piece has not been made yet, which callers take as the signal to compute it.
void* FindPiece(const CrossProductRequest& request, std::int32_t code) {
  for (CrossProductPiece* piece = request.pieces; piece != nullptr; piece = piece->next) {
    if (piece->code == code) return piece->data;
  }
  return nullptr;
}

// Keeps `data` as the piece of that code, replacing an older one.
bool StorePiece(DesignContext* context, std::int32_t code, void* data) {
  CrossProductRequest& request = context->cross_products;
  for (CrossProductPiece* piece = request.pieces; piece != nullptr; piece = piece->next) {
    if (piece->code == code) {
      // Only the pointer changes. The older array stays in the pool, so addresses handed out
      // earlier still point at the old values.
      piece->data = data;
      return true;
    }
  }
  auto* piece = PoolArray<CrossProductPiece>(PoolOf(context), 1);
  if (piece == nullptr) return false;
  piece->code = code;
  piece->data = data;
  // New pieces go to the front of the list. The search above has shown that the code is absent, so
  // each code keeps a single entry.
  piece->next = request.pieces;
  request.pieces = piece;
  return true;
}

// The caching way to the raw matrix. AccumulateCrossProducts does not look at the list or store
// its result, so calling it directly reads the data again and gives a separate matrix.
double* CrossProducts(DesignContext* context) {
  if (auto* cached = static_cast<double*>(FindPiece(context->cross_products, cross_piece::kCrossProducts)))
    return cached;
  double* matrix = AccumulateCrossProducts(context);
  if (matrix != nullptr && !StorePiece(context, cross_piece::kCrossProducts, matrix)) return nullptr;
  return matrix;
}

double PivotTolerance(double diagonal) { return kRelativePivotTolerance * diagonal; }

// Sweeps the design pivots of `swept` (order w) and records in `record`
// which pivots were swept and on which earlier columns an unswept one
// depends; an unswept pivot's row and column are zeroed.
void SweepDesignPivots(const CrossProductRequest& request, std::span<double> swept, int p, int w,
                       SweepDependencies* record) {
  std::vector<double> tolerances(static_cast<std::size_t>(p));
  for (int k = 0; k < p; ++k) {
    // All tolerances are taken from the diagonals before the first sweep, because each step
    // changes the diagonals still to come. Measured against the original size, a column that
    // earlier ones explain almost fully shows up as a tiny remainder.
    double t = std::min(kAbsolutePivotCeiling, PivotTolerance(swept[PackedIndex(k, k)]));
    // The floor is applied after the cap, so a tolerance_floor above 1e-4 wins over it.
    if ((request.options & cross_option::kRaiseTolerances) != 0) t = std::max(t, request.tolerance_floor);
    tolerances[static_cast<std::size_t>(k)] = t;
  }
  // Status and work cover all w rows although only the first p are used as pivots. The response
  // rows are updated by every step but never swept themselves.
  std::vector<char> status(static_cast<std::size_t>(w), kSweepNotSwept);
  std::vector<double> work(static_cast<std::size_t>(w));
  for (int k = 0; k < p; ++k) {
    const double t = tolerances[static_cast<std::size_t>(k)];
    const std::size_t kk = static_cast<std::size_t>(k);
    if (SweepStep(swept, k, w, status, work, t)) {
      record->matrix[kk * static_cast<std::size_t>(p) + kk] = 1.0;
      record->swept[k] = 1;
      continue;
    }
    // Once the earlier pivots are swept, row k holds the coefficients of column k on them. If
    // column 2 is the sum of columns 0 and 1 and p = 3, the entries are 1 and 1 and go to (0, 2)
    // and (1, 2), which are indexes 2 and 5. Entries within the tolerance are taken as no
    // dependency.
    for (int i = 0; i < k; ++i) {
      const double entry = swept[PackedIndex(k, i)];
      if (std::fabs(entry) > t)
        record->matrix[static_cast<std::size_t>(i) * static_cast<std::size_t>(p) + kk] = entry;
    }
    // Must follow the loop that saves the dependencies, as it wipes them. Letting j run past k
    // clears the entries below the diagonal too, the responses' coefficients on this column
    // included, so a dependent column gets coefficient 0 and adds nothing to later steps.
    for (int j = 0; j < w; ++j) swept[PackedIndex(k, j)] = 0.0;
  }
}

double* SweptCrossProducts(DesignContext* context) {
  CrossProductRequest& request = context->cross_products;
  if (auto* cached = static_cast<double*>(FindPiece(request, cross_piece::kSwept))) return cached;
  double* matrix = CrossProducts(context);
  if (matrix == nullptr) return nullptr;
  // Read only now because fetching the matrix may have just set design_order.
  const int p = DesignOrder(request);
  const int w = Order(request);
  const std::size_t size = PackedSize(w);
  double* swept = matrix;
  if ((request.options & cross_option::kSweepInPlace) != 0) {
    // Relabelling saves a second matrix of order w but gives up the raw one. A later request for
    // piece 0 finds nothing in the list and reads the data again.
    for (CrossProductPiece* piece = request.pieces; piece != nullptr; piece = piece->next) {
      if (piece->code == cross_piece::kCrossProducts) piece->code = cross_piece::kSwept;
    }
  } else {
    swept = PoolArray<double>(PoolOf(context), static_cast<std::int64_t>(size));
    if (swept == nullptr) return nullptr;
    // The sweep overwrites its input, so it works on a copy and piece 0 stays usable for the root
    // and the raw response block.
    std::memcpy(swept, matrix, size * sizeof(double));
    if (!StorePiece(context, cross_piece::kSwept, swept)) return nullptr;
  }
  // Only the sweep that makes the dependency record fills it; a later one
  // (the pieces were dropped but the record kept) writes into scratch.
  const bool record_exists = FindPiece(request, cross_piece::kDependencies) != nullptr;
  std::vector<double> scratch_matrix;
  std::vector<std::int32_t> scratch_flags;
  // The design and tolerance set here are also copied into a new pool record below. The two array
  // pointers are filled in separately on either path.
  SweepDependencies scratch{context->design, nullptr, nullptr, kDependencyTolerance};
  SweepDependencies* record = &scratch;
  if (record_exists) {
    scratch_matrix.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(w), 0.0);
    scratch_flags.assign(static_cast<std::size_t>(w), 0);
    scratch.matrix = scratch_matrix.data();
    scratch.swept = scratch_flags.data();
  } else {
    record = PoolArray<SweepDependencies>(PoolOf(context), 1);
    if (record == nullptr) return nullptr;
    *record = scratch;
    record->matrix = PoolArray<double>(PoolOf(context), static_cast<std::int64_t>(w) * w);
    record->swept = PoolArray<std::int32_t>(PoolOf(context), w);
    if (record->matrix == nullptr || record->swept == nullptr ||
        !StorePiece(context, cross_piece::kDependencies, record))
      return nullptr;
  }
  SweepDesignPivots(request, std::span<double>(swept, size), p, w, record);
  return swept;
}

}  // namespace

bool CrossProductOrderFits(std::int64_t order) {
  // A packed matrix has w (w + 1) / 2 doubles of 8 bytes, hence 4 w (w + 1). The product is formed
  // in floating point so that a huge order cannot overflow. The largest order that passes is
  // 22937, with 2104515624 bytes.
  const double w = static_cast<double>(order);
  return 4.0 * w * (w + 1.0) <= kLargestCrossProductBytes;
}

double* AccumulateCrossProducts(DesignContext* context) {
  KESTREL_ASSERT(context != nullptr && context->design != nullptr);
  CrossProductRequest& request = context->cross_products;
  DesignDescription* design = context->design;
  int p = design->column_total;
  if (request.column_map != nullptr) {
    // The map gives 0-based rows: the order is one past the largest.
    p = 0;
    // Negative entries leave p alone. A map of 0, -1, 1 gives p = 2: column 1 is left out and
    // column 2 lands in row 1. If every entry is negative, p is 0.
    for (int c = 0; c < design->column_total; ++c) p = std::max(p, request.column_map[c] + 1);
  }
  request.design_order = p;
  const int q = ResponseCount(request);
  // Summed in 64 bits and checked before it is narrowed to int for PackedSize.
  const std::int64_t w = static_cast<std::int64_t>(p) + q;
  if (w == 0) return nullptr;
  if (!GuardOrder(context, w)) return nullptr;
  // The kernels add to the matrix without clearing it first, so they count on the pool array
  // starting at zero.
  auto* matrix = PoolArray<double>(PoolOf(context),
                                   static_cast<std::int64_t>(PackedSize(static_cast<int>(w))));
  if (matrix == nullptr) return nullptr;

  using RowKernel = void (*)(DesignContext*, CrossProductRequest*, DesignDescription*, double*, double*,
                             double);
  RowKernel kernel = &AddSparseDesignRowUnmapped;
  std::vector<double> row;
  // With reduced or constructed columns the full row is built and added as a rank-one update. That
  // kernel does not consult the column map and asserts that p equals column_total.
  if ((design->flags_a & design_flag_a::kReducedColumns) != 0 || design->constructed_count > 0) {
    kernel = &AddWeightedDesignRow;
    // Room for the design columns plus q, since the kernel writes the responses right behind them.
    // The sparse kernels ignore the row, so for them it stays empty.
    row.assign(static_cast<std::size_t>(design->column_total + q), 0.0);
  } else if (request.column_map != nullptr) {
    kernel = &AddSparseDesignRow;
  }
  // Set once, outside the loop: a weight hook that accepts a row without writing a weight leaves
  // the previous value in force, 1.0 at the start.
  double weight = 1.0;
  context->used_row_count = 0;
  context->start_rows(context);
  while (context->next_row(context) != 0) {
    // The weight hook runs first, so the response hook is not called for a row it rejects. Either
    // hook returning 0 drops the row before it reaches the matrix or the count.
    if (request.weight_hook(context, &weight) == 0) continue;
    // A weight at or below the threshold does not drop the row. It goes to the kernel with weight
    // 0, and the sparse kernels still count it in used_row_count while adding nothing to the sums.
    const double used_weight = weight <= request.weight_threshold ? 0.0 : weight;
    if (request.response_hook(context, request.response_buffer) == 0) continue;
    kernel(context, &request, design, row.data(), matrix, used_weight);
  }
  return matrix;
}

double* CrossProductRoot(DesignContext* context) {
  const double* matrix = CrossProducts(context);
  if (matrix == nullptr) return nullptr;
  const int w = Order(context->cross_products);
  if (!GuardOrder(context, w)) return nullptr;
  const std::size_t size = PackedSize(w);
  auto* root = PoolArray<double>(PoolOf(context), static_cast<std::int64_t>(size));
  if (root == nullptr) return nullptr;
  // The factor is built in place, so the cached piece 0 is copied first. The root is not kept in
  // the piece list: each call makes a new one.
  std::memcpy(root, matrix, size * sizeof(double));
  const std::span<double> factor(root, size);
  // Rows are appended in order because each one builds on the factor rows above it. The tolerance
  // comes from the untouched matrix, not the factor, and here has neither the 1e-4 cap nor the
  // floor.
  for (int i = 0; i < w; ++i) CholeskyAppendRow(i, factor, PivotTolerance(matrix[PackedIndex(i, i)]));
  return root;
}

double* CopyCrossBlock(DesignContext* context) {
  CrossProductRequest& request = context->cross_products;
  if (auto* cached = static_cast<double*>(FindPiece(request, cross_piece::kCoefficients))) return cached;
  const double* swept = SweptCrossProducts(context);
  if (swept == nullptr) return nullptr;
  const int p = DesignOrder(request);
  const int q = ResponseCount(request);
  auto* block = PoolArray<double>(PoolOf(context), static_cast<std::int64_t>(p) * q);
  if (block == nullptr) return nullptr;
  for (int i = 0; i < q; ++i) {
    // After the sweep, the first p entries of row p + i are the coefficients of response i, and
    // packed rows are contiguous, so one copy takes them. With p = 3 and q = 2, response 1 is row
    // 4 and starts at index 10.
    std::memcpy(block + static_cast<std::ptrdiff_t>(i) * p, swept + PackedIndex(p + i, 0),
                static_cast<std::size_t>(p) * sizeof(double));
  }
  if (!StorePiece(context, cross_piece::kCoefficients, block)) return nullptr;
  return block;
}

namespace {
// Repacks the lower-right q x q corner from zero. With p = 3, block entry (1, 0) at index 1 comes
// from matrix entry (4, 3) at index 13. The result is not cached.
double* ResponseBlockOf(DesignContext* context, const double* matrix) {
  if (matrix == nullptr) return nullptr;
  const int p = DesignOrder(context->cross_products);
  const int q = ResponseCount(context->cross_products);
  auto* block = PoolArray<double>(PoolOf(context), static_cast<std::int64_t>(PackedSize(q)));
  if (block == nullptr) return nullptr;
  for (int i = 0; i < q; ++i) {
    for (int j = 0; j <= i; ++j) block[PackedIndex(i, j)] = matrix[PackedIndex(p + i, p + j)];
  }
  return block;
}
}  // namespace

double* ResponseBlockModeOne(DesignContext* context) {
  // Taken from the swept matrix, the block holds the responses' crossproducts left over after
  // fitting the design columns.
  return ResponseBlockOf(context, SweptCrossProducts(context));
}

double* ResponseBlockModeZero(DesignContext* context) {
  return ResponseBlockOf(context, CrossProducts(context));
}

void* CrossProductPieceOf(DesignContext* context, std::int32_t code, int row) {
  switch (code) {
    case cross_piece::kCrossProducts:
      return CrossProducts(context);
    case cross_piece::kSwept:
      return SweptCrossProducts(context);
    case cross_piece::kCoefficients: {
      double* block = CopyCrossBlock(context);
      if (block == nullptr) return nullptr;
      // A negative row gives the start of the block. There is no upper check, so row must be below
      // the response count.
      return block + static_cast<std::ptrdiff_t>(std::max(row, 0)) * DesignOrder(context->cross_products);
    }
    case cross_piece::kDependencies:
      // The record is made during the sweep, so the sweep has to run before the list is searched.
      if (SweptCrossProducts(context) == nullptr) return nullptr;
      return FindPiece(context->cross_products, cross_piece::kDependencies);
    default:
      return nullptr;
  }
}

SweptSummary* SweptSummaries(DesignContext* context, const CrossHypothesis* hypothesis, int response,
                             const char* letters) {
  KESTREL_ASSERT(hypothesis != nullptr && letters != nullptr);
  const double* swept = SweptCrossProducts(context);
  // Reuses the sweep cached by the line above, so asking for both costs one sweep.
  const double* coefficients = CopyCrossBlock(context);
  if (swept == nullptr || coefficients == nullptr) return nullptr;
  const CrossProductRequest& request = context->cross_products;
  const int p = DesignOrder(request);
  const int q = ResponseCount(request);
  const int k = hypothesis->rows;
  const int g = response < 0 ? q : 1;
  KESTREL_ASSERT(response < q);
  auto* summary = PoolArray<SweptSummary>(PoolOf(context), 1);
  // Without hypothesis rows the summary is returned with none of its fields filled in here; null
  // means that the allocation failed.
  if (summary == nullptr || k <= 0) return summary;
  const std::span<const double> lrows(hypothesis->values,
                                      static_cast<std::size_t>(k) * static_cast<std::size_t>(p));

  // S := L A L' over the swept design block A.
  std::vector<double> s(PackedSize(k));
  // Scratch of the two quadratic forms: one entry per design column and
  // per hypothesis row.
  std::vector<double> work(static_cast<std::size_t>(std::max({p, g, k})));
  // Rows are packed from the top, so the first PackedSize(p) entries of the swept matrix are the
  // design block by itself and can be passed on without copying.
  PackedQuadraticForm(std::span<const double>(swept, PackedSize(p)), p, lrows, k, s, work, false);
  const auto has = [letters](char c) { return std::strchr(letters, c) != nullptr; };
  if (has('e') || has('v')) summary->count = g * k;
  if (has('v')) {
    summary->variance_factor = PoolArray<double>(PoolOf(context),
                                                 static_cast<std::int64_t>(PackedSize(g * k)));
    // Has to happen before the sweep below overwrites s. Only the leading k x k part is copied:
    // with g = 2 and k = 3 the array has 21 entries, and the first 6 come from s.
    if (summary->variance_factor != nullptr) std::copy(s.begin(), s.end(), summary->variance_factor);
  }

  std::vector<double> tolerances(static_cast<std::size_t>(k));
  for (int i = 0; i < k; ++i)
    tolerances[static_cast<std::size_t>(i)] = std::min(kAbsolutePivotCeiling,
                                                       PivotTolerance(s[PackedIndex(i, i)]));
  std::vector<char> status(static_cast<std::size_t>(k), kSweepNotSwept);
  std::vector<double> sweep_work(static_cast<std::size_t>(k));
  int rank = 0;
  for (int i = 0; i < k; ++i) {
    // Turns s into a generalized inverse of L A L'. Two equal hypothesis rows with s = 2, 2, 2
    // show it: the first pivot becomes 0.5, the second falls to 2 - 2 * 2 / 2 = 0 and is not
    // swept, so the rank is 1.
    if (SweepStep(s, i, k, status, sweep_work, tolerances[static_cast<std::size_t>(i)])) {
      ++rank;
    } else {
      // Clears the redundant row and column so that it adds nothing to the hypothesis SSCP formed
      // from s below.
      for (int j = 0; j < k; ++j) s[PackedIndex(i, j)] = 0.0;
    }
  }

  // E (g x k): E(i, j) = L_j . b_r(i).
  std::vector<double> estimates(static_cast<std::size_t>(g) * static_cast<std::size_t>(k));
  for (int i = 0; i < g; ++i) {
    // With a single response, g is 1 and i stays 0, so the row is picked by response itself;
    // otherwise i walks through all of them.
    const double* b = coefficients + static_cast<std::ptrdiff_t>(response < 0 ? i : response) * p;
    for (int j = 0; j < k; ++j) {
      const double* l = hypothesis->values + static_cast<std::ptrdiff_t>(j) * p;
      double dot = 0;
      for (int c = 0; c < p; ++c) dot += l[c] * b[c];
      estimates[static_cast<std::size_t>(i) * static_cast<std::size_t>(k) + static_cast<std::size_t>(j)] =
          dot;
    }
  }
  if (has('d')) summary->rank = rank;
  if (has('s')) {
    summary->hypothesis_sscp = PoolArray<double>(PoolOf(context), static_cast<std::int64_t>(PackedSize(g)));
    if (summary->hypothesis_sscp != nullptr)
      PackedQuadraticForm(s, k, estimates, g, std::span<double>(summary->hypothesis_sscp, PackedSize(g)),
                          work, false);
  }
  if (has('e')) {
    summary->count = k;
    summary->estimates = PoolArray<double>(PoolOf(context), static_cast<std::int64_t>(g) * k);
    if (summary->estimates != nullptr) std::copy(estimates.begin(), estimates.end(), summary->estimates);
  }
  return summary;
}

int RegisterCrossProductCallbacks(CrossProductRequest* request) {
  KESTREL_ASSERT(request != nullptr);
  struct Slot {
    nuv::ServiceRoutine routine;
    nuv::ServiceRoutine* target;
  };
  CrossProductServices& s = request->services;
  // The casts erase the differing signatures, so a caller has to use each slot with the parameters
  // of the service behind it.
  const Slot slots[] = {
      {reinterpret_cast<nuv::ServiceRoutine>(&AccumulateCrossProducts), &s.accumulate},
      {reinterpret_cast<nuv::ServiceRoutine>(&CrossProductRoot), &s.root},
      {reinterpret_cast<nuv::ServiceRoutine>(&CopyCrossBlock), &s.coefficients},
      {reinterpret_cast<nuv::ServiceRoutine>(&ResponseBlockModeOne), &s.swept_responses},
      {reinterpret_cast<nuv::ServiceRoutine>(&ResponseBlockModeZero), &s.raw_responses},
      {reinterpret_cast<nuv::ServiceRoutine>(&SweptSummaries), &s.summaries},
  };
  for (const Slot& slot : slots) {
    // Slots already filled are kept, so registering twice does not make a second routine for them.
    if (*slot.target != nullptr) continue;
    nuv::ServiceRoutine thunk = nullptr;
    const int status = HostMakeThunk(slot.routine, &thunk);
    if (status != 0 || thunk == nullptr) {
      // Releases every filled slot, including those from an earlier successful call, so a failure
      // leaves no slot set.
      ReleaseCrossProductCallbacks(request);
      // A host that reports success but gives no routine still counts as a failure, shown as -1.
      return status != 0 ? status : -1;
    }
    *slot.target = thunk;
  }
  return 0;
}

void ReleaseCrossProductCallbacks(CrossProductRequest* request) {
  if (request == nullptr) return;
  CrossProductServices& s = request->services;
  for (nuv::ServiceRoutine* slot :
       {&s.accumulate, &s.root, &s.coefficients, &s.swept_responses, &s.raw_responses, &s.summaries}) {
    // Clearing each slot after its release makes a second call harmless and lets the request be
    // registered again.
    if (*slot != nullptr) HostRelease(reinterpret_cast<void*>(*slot));
    *slot = nullptr;
  }
}

}  // namespace kestrel

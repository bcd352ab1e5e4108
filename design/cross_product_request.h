#pragma once
// The crossproduct services a levelized design context offers the host:
// the packed crossproduct (SSCP) matrix of the design columns and the
// responses over the usable observations, its Cholesky root, the matrix
// swept on the design columns, the coefficient block, the two response
// blocks and the summaries of a linear hypothesis.
//
// Storage: p design columns, q responses, order w = p + q. Every matrix is
// packed symmetric (lower triangle by rows, see kernels/packed_storage.h),
// design columns first (rows 0..p-1), the responses after them (p..w-1).
//
// The services share what they compute through a piece list, so the data
// are read once and the sweep is done once per preparation of the context.
// Pieces and results come from the pool of the context's ModelDataSource and
// go with it; work arrays are released before a service returns.
#include <cstdint>

#include "interface/host_object.h"

namespace kestrel {

struct DesignContext;
struct DesignDescription;

// Observation hooks: nonzero when the current observation is usable.
using ObservationTestRoutine = int (*)(DesignContext* context, double* buffer);

// Codes of the pieces in the list.
namespace cross_piece {
inline constexpr std::int32_t kCrossProducts = 0;  // order w
inline constexpr std::int32_t kSwept = 1;          // swept on the p design pivots, order w
inline constexpr std::int32_t kCoefficients = 2;   // q x p, one row per response
inline constexpr std::int32_t kDependencies = 12;  // SweepDependencies
}  // namespace cross_piece

struct CrossProductPiece {
  std::int32_t code;
  void* data;
  CrossProductPiece* next;
};

// What the sweep of piece 1 learnt about the design columns: for a swept
// pivot k, matrix(k, k) = 1 and swept[k] = 1; for a pivot left unswept, the
// entries (i, k) of the earlier columns it depends on. The matrix is w x w,
// row-major with a row stride of the number of design columns p.
struct SweepDependencies {
  DesignDescription* design;
  double* matrix;
  std::int32_t* swept;
  double tolerance;
};

// Bits of CrossProductRequest::options.
namespace cross_option {
inline constexpr std::uint8_t kSweepInPlace = 0x01;  // piece 0 itself becomes piece 1
inline constexpr std::uint8_t kRaiseTolerances = 0x02;
}  // namespace cross_option

// Result of SweptSummaries: g responses summarised, k hypothesis rows.
struct SweptSummary {
  double* hypothesis_sscp;  // packed g x g: E' S E
  std::int32_t rank;        // pivots of L A L' swept
  std::int32_t count;       // g k once estimates are asked for
  double* estimates;        // g x k: row i holds L_j . b_i
  double* variance_factor;  // packed order g k; leading k x k is L A L'
};

// A linear hypothesis over the p design columns: k rows of p values.
struct CrossHypothesis {
  std::int32_t rows;
  const double* values;
};

// Host-callable forms of the six services, in their order.
struct CrossProductServices {
  nuv::ServiceRoutine accumulate;
  nuv::ServiceRoutine root;
  nuv::ServiceRoutine coefficients;
  nuv::ServiceRoutine swept_responses;
  nuv::ServiceRoutine raw_responses;
  nuv::ServiceRoutine summaries;
};

struct CrossProductRequest {
  CrossProductPiece* pieces;
  double* response_buffer;  // q doubles, filled by the response hook
  std::int32_t response_count;
  // Row of each design column in the crossproduct matrix, negative to
  // leave it out; null to take the columns as they are.
  const std::int32_t* column_map;
  std::int32_t design_order;  // p, set by the accumulate service
  std::uint8_t options;
  double tolerance_floor;
  double weight_threshold;  // a weight at or below it counts as 0
  ObservationTestRoutine response_hook;
  ObservationTestRoutine weight_hook;
  CrossProductServices services;
};

// Largest crossproduct order the services accept: 4 w (w + 1) must not
// exceed this many bytes.
inline constexpr double kLargestCrossProductBytes = 2104533974.06;
bool CrossProductOrderFits(std::int64_t order);

// Makes the six services host-callable and keeps them in the request.
// Returns 0, or the host's status when a routine could not be made (the
// ones already made are released and the slots cleared).
[[nodiscard]] int RegisterCrossProductCallbacks(CrossProductRequest* request);
// Releases the six routines and clears their slots.
void ReleaseCrossProductCallbacks(CrossProductRequest* request);

// The services. Each returns null when it has nothing to give (order 0, no
// memory, or an order beyond the size guard; the last is reported as
// message 172/405 and leaves context->step_end_code at 1012).
double* AccumulateCrossProducts(DesignContext* context);
double* CrossProductRoot(DesignContext* context);
double* CopyCrossBlock(DesignContext* context);
double* ResponseBlockModeOne(DesignContext* context);
double* ResponseBlockModeZero(DesignContext* context);
// letters: 'v' variance factor, 'e' estimates, 'd' rank, 's' hypothesis
// SSCP. response < 0 summarises every response.
SweptSummary* SweptSummaries(DesignContext* context, const CrossHypothesis* hypothesis, int response,
                             const char* letters);
// The piece of that code, computed and cached when missing; for code 2 the
// address of row max(row, 0) of the coefficient block.
void* CrossProductPieceOf(DesignContext* context, std::int32_t code, int row);

// Row kernels of the accumulate service: add the current observation's
// row, with `weight`, to the packed matrix.
void AddWeightedDesignRow(DesignContext* context, CrossProductRequest* request, DesignDescription* design,
                          double* row, double* matrix, double weight);
void AddSparseDesignRow(DesignContext* context, CrossProductRequest* request, DesignDescription* design,
                        double* row, double* matrix, double weight);
void AddSparseDesignRowUnmapped(DesignContext* context, CrossProductRequest* request,
                                DesignDescription* design, double* row, double* matrix, double weight);

}  // namespace kestrel

#pragma once
// The cross-product matrices of a least-squares fit as matrix objects: X'X
// of the design columns (template XPX) and its generalized inverse
// (template InvXPX), both over the intercept and the regressors, labelled
// with the design column names. The OLS pass publishes the "1" objects; the
// final fit with autoregressive errors has its own "2" objects.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "interface/output_delivery.h"
#include "module/host/catalogue_message.h"
#include "tables/model_table_context.h"

namespace kestrel {

enum class CrossProductKind : std::uint8_t {
  CrossProducts,  // X'X: object XPXMatrix<n>, template fyn.kestrel.XPX
  Inverse,        // (X'X)^-: object XPXIMatrix<n>, template fyn.kestrel.InvXPX
};

// Which fit the matrix belongs to: the number in the object name.
enum class CrossProductStage : std::uint8_t { LeastSquares = 1, FinalModel = 2 };

// One matrix ready to publish: the packed lower triangle of order `order`,
// row and column i labelled labels[i].
struct CrossProductMatrix {
  CrossProductKind kind = CrossProductKind::CrossProducts;
  CrossProductStage stage = CrossProductStage::LeastSquares;
  std::span<const double> packed;
  std::int32_t order = 0;
  std::span<const std::string> labels;
};

// The block of a packed matrix that a matrix object shows: indices 0 (the
// intercept) to columns - 1 (the regressors), index 0 left out when
// `skip_intercept`. With a status string (an inverse), every element whose
// row or column index was not swept ('1') is the missing value. `block`
// receives the packed matrix of order columns - skip (reusing its storage).
void LeadingCrossProductBlock(std::span<const double> packed, int columns, bool skip_intercept,
                              std::span<const char> swept_status, std::vector<double>& block);

// Template path, object name and heading of a matrix.
std::string_view CrossProductTemplatePath(CrossProductKind kind);
std::string CrossProductObjectName(CrossProductKind kind, CrossProductStage stage);
CatalogueMessage<> CrossProductHeadingMessage(CrossProductKind kind);

// One matrix call (method 388) on the output manager; returns its status
// (a failure has been handed to the output-error report already).
[[nodiscard]] std::int32_t WriteCrossProductMatrix(nuv::OutputManager* manager,
                                                   const CrossProductMatrix& matrix);

// WriteCrossProductMatrix on the context's output manager; a failed call
// also writes the host's text for the status and raises the step status to
// at least 1012, as every failed matrix of a model does.
[[nodiscard]] std::int32_t PublishCrossProductMatrix(const ModelTableContext& context,
                                                     const CrossProductMatrix& matrix);

}  // namespace kestrel

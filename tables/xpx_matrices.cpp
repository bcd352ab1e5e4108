/*
 * Cuts the part to be shown out of a packed symmetric matrix and sends such a part to the output
 * manager as a labelled matrix object. LeadingCrossProductBlock prepares the numbers;
 * WriteCrossProductMatrix turns a CrossProductMatrix into one attribute list and one method call,
 * and PublishCrossProductMatrix adds the status handling of a model's context. The record holds
 * its values and labels as spans, so the caller's storage has to outlive the call.
 */
#include "tables/xpx_matrices.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "design/name_hash.h"
#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "tables/estimate_matrices.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

constexpr std::int32_t kXpxMatrixMarker = 2;  // key 371 in matrices
constexpr std::int16_t kLongestLabel = INT16_MAX;

// The labels as the output service reads them: one name buffer per row,
// pointing into the caller's strings (the service only reads them).
std::vector<NameBuffer> LabelBuffers(std::span<const std::string> labels) {
  std::vector<NameBuffer> buffers;
  buffers.reserve(labels.size());
  for (const std::string& label : labels) {
    // The length fields are 16 bits wide, so a longer label is cut to 32767 bytes instead of
    // wrapping to a wrong length.
    const auto length = static_cast<std::int16_t>(std::min<std::size_t>(label.size(), kLongestLabel));
    buffers.push_back(NameBuffer{length, length, const_cast<char*>(label.data())});
  }
  return buffers;
}

}  // namespace

void LeadingCrossProductBlock(std::span<const double> packed, int columns, bool skip_intercept,
                              std::span<const char> swept_status, std::vector<double>& block) {
  const int skip = skip_intercept ? 1 : 0;
  // Clamped at zero: no columns with the intercept skipped would otherwise give order -1.
  const int order = std::max(columns - skip, 0);
  block.assign(PackedSize(order), 0.0);
  // Takes an index of the full matrix, intercept included, because the status string is not
  // shifted when the intercept is skipped. An empty status string drops nothing.
  const auto dropped = [&](int index) {
    return !swept_status.empty() && swept_status[static_cast<std::size_t>(index)] != kSweepSwept;
  };
  for (int i = 0; i < order; ++i) {
    for (int j = 0; j <= i; ++j) {
      const int from_i = i + skip, from_j = j + skip;
      // Row i of the target starts after the i rows above it. With the intercept skipped, target
      // element (2, 1) lies at 3 + 1 = 4 and is read from source element (3, 2).
      block[PackedSize(i) + static_cast<std::size_t>(j)] =
          dropped(from_i) || dropped(from_j) ? MissingValue()
                                             : packed[static_cast<std::size_t>(PackedIndex(from_i, from_j))];
    }
  }
}

std::string_view CrossProductTemplatePath(CrossProductKind kind) {
  return kind == CrossProductKind::CrossProducts ? "fyn.kestrel.XPX" : "fyn.kestrel.InvXPX";
}

std::string CrossProductObjectName(CrossProductKind kind, CrossProductStage stage) {
  std::string name = kind == CrossProductKind::CrossProducts ? "XPXMatrix" : "XPXIMatrix";
  // The stage's enum value is the number in the name, so changing a value renames the object:
  // Inverse with FinalModel gives XPXIMatrix2.
  name += std::to_string(static_cast<int>(stage));
  return name;
}

CatalogueMessage<> CrossProductHeadingMessage(CrossProductKind kind) {
  return kind == CrossProductKind::CrossProducts ? messages::kCrossProductsHeading
                                                 : messages::kInverseHeading;
}

std::int32_t WriteCrossProductMatrix(nuv::OutputManager* manager, const CrossProductMatrix& matrix) {
  const std::string name = CrossProductObjectName(matrix.kind, matrix.stage);
  // The attributes carry a bare pointer to these buffers, so the vector has to live until the
  // method call has returned.
  std::vector<NameBuffer> labels = LabelBuffers(matrix.labels);
  // Fewer labels than rows would let the service read past them.
  const void* label_array = labels.size() >= static_cast<std::size_t>(std::max(matrix.order, 0)) &&
                                    !labels.empty()
                                ? labels.data()
                                : nullptr;
  // The matrix is symmetric, which is why one order and one label array serve both rows and
  // columns.
  nuv::OutputAttribute call[] = {
      TextValueAttribute(nuv::key::kTemplatePath, HostOutputText(CrossProductTemplatePath(matrix.kind))),
      TextValueAttribute(nuv::key::kName, HostOutputText(name)),
      PointerAttribute(table_key::kMatrixValues, value_type::kDoubleArray, matrix.packed.data()),
      IntAttribute(table_key::kMatrixRows, matrix.order),
      IntAttribute(table_key::kMatrixColumns, matrix.order),
      TextAttribute(table_key::kShape, "sb"),
      PointerAttribute(table_key::kRowLabels, value_type::kLabelArray, label_array),
      PointerAttribute(table_key::kColumnLabels, value_type::kLabelArray, label_array),
      IntAttribute(nuv::key::kNoteFlag, kXpxMatrixMarker),
      TextValueAttribute(table_key::kHeading, CatalogueOutputText(CrossProductHeadingMessage(matrix.kind))),
      IntAttribute(table_key::kMatrixFlag280, 1),
      IntAttribute(table_key::kMatrixFlag366, 1)};
  return CallOutputMethod(manager, nuv::method::kMatrixBlock, call);
}

std::int32_t PublishCrossProductMatrix(const ModelTableContext& context, const CrossProductMatrix& matrix) {
  // The status goes through AcceptMatrixCallStatus whatever its value and is then returned
  // unchanged.
  const std::int32_t status = WriteCrossProductMatrix(context.manager, matrix);
  AcceptMatrixCallStatus(context, status);
  return status;
}

}  // namespace kestrel

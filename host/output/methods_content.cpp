// Factoid entries, equations and matrices.
#include <cstring>
#include <string>

#include "host/output/counted_text.h"
#include "host/output/methods.h"
#include "host/output/output_services.h"
#include "host/output/status_text.h"

namespace nuvhost::ozr {

namespace {

namespace key = attr_key;

constexpr std::size_t kNameRecordTextWidth = 32;  // the optimiser's name record: length, 32 characters
// Records lie 2 + 32 = 34 bytes apart, with no padding between them.
constexpr std::size_t kNameRecordSize = 2 + kNameRecordTextWidth;

// Larger matrices are taken as corrupted dimensions.
constexpr std::int64_t kMostMatrixCells = 10'000'000;

// Strips blanks only, not tabs or other white space; a text that is empty or all blanks gives an
// empty string.
std::string Trimmed(std::string text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// An unusable record still adds an empty label, so that label i keeps belonging to row or column
// i.
std::vector<std::string> NameBufferLabels(const void* array, std::int64_t count) {
  std::vector<std::string> labels;
  const auto* records = static_cast<const CountedText*>(array);
  for (std::int64_t i = 0; i < count; ++i) {
    const CountedText& record = records[i];
    if (record.text == nullptr || record.length <= 0) {
      labels.emplace_back();
    } else {
      labels.push_back(Trimmed(TextUpToTerminator(record.text, static_cast<std::size_t>(record.length))));
    }
  }
  return labels;
}

std::vector<std::string> NameRecordLabels(const void* array, std::int64_t count) {
  std::vector<std::string> labels;
  const auto* bytes = static_cast<const char*>(array);
  for (std::int64_t i = 0; i < count; ++i) {
    const char* record = bytes + static_cast<std::size_t>(i) * kNameRecordSize;
    std::int16_t length;
    // Copied rather than read through a cast, because the record is only a byte position in a
    // larger array.
    std::memcpy(&length, record, sizeof length);
    // The length is held to the record's text field: 40 is read as 32, and a negative length as 0,
    // so the read never runs into the next record.
    const std::size_t used = length <= 0 ? 0
                                         : std::min(static_cast<std::size_t>(length), kNameRecordTextWidth);
    labels.push_back(Trimmed(TextUpToTerminator(record + 2, used)));
  }
  return labels;
}

// The labels stand back to back without lengths, label i starting at i * width. The width must be
// positive, which Matrix checks before calling.
std::vector<std::string> FixedWidthLabels(const void* text, std::int64_t count, std::int64_t width) {
  std::vector<std::string> labels;
  const auto* chars = static_cast<const char*>(text);
  for (std::int64_t i = 0; i < count; ++i) {
    labels.push_back(Trimmed(TextUpToTerminator(chars + i * width, static_cast<std::size_t>(width))));
  }
  return labels;
}

}  // namespace

// Adds one label/value entry to the factoid under construction; nothing is shown until EndFactoid
// or the release of the object.
std::int32_t AddFactoidEntry(LiveObject& self, AttributeReader& attributes) {
  nuvhost::FactoidEntry entry;
  const auto column = attributes.Int(key::kEntryColumn);
  const auto label = attributes.Text(key::kLabel);
  const auto width = attributes.Int(key::kWidthB);
  const auto decimals = attributes.Int(key::kDecimals);
  const auto format = attributes.Text(key::kFormat);
  const nuv::OutputAttribute* value = attributes.Find(key::kValueB);
  // The text key is consulted only when the general value key is absent. With neither, the entry
  // keeps its default value.
  if (value == nullptr) value = attributes.Find(key::kTextValueB);
  if (value != nullptr) entry.value = attributes.ValueOf(*value);
  // Checked after the last read and before the entry is added, so a bad attribute leaves the
  // factoid as it was.
  if (attributes.status() != 0) return attributes.status();
  // Only 2 selects the second column; a given value such as 0 or 3 falls back to the first.
  if (column) entry.column = *column == 2 ? 2 : 1;
  if (label) entry.label = *label;
  if (width) entry.width = static_cast<int>(*width);
  if (decimals) entry.decimals = static_cast<int>(*decimals);
  if (format) entry.format = format->text;
  self.item.entries.push_back(std::move(entry));
  return 0;
}

// Serves factoids and equations alike. ReleaseObject makes the same call, so an object whose end
// was never announced is still delivered when it is released.
std::int32_t EndFactoid(LiveObject& self, AttributeReader&) {
  OutputServices::DeliverUnfinished(self);
  return 0;
}

// Opens a new equation without terms. The terms that follow attach to it until the next start, so
// one object can hold several equations; a missing constant counts as 0.
std::int32_t StartEquation(LiveObject& self, AttributeReader& attributes) {
  const auto left = attributes.Text(key::kEquationLeft);
  const auto constant = attributes.Double(key::kEquationConstant);
  if (attributes.status() != 0) return attributes.status();
  if (!left) return ozr_status::kBadAttributes;
  self.item.equations.push_back(nuvhost::Equation{left->text, constant.value_or(0.0), {}});
  return 0;
}

std::int32_t AddEquationTerm(LiveObject& self, AttributeReader& attributes) {
  const auto coefficient = attributes.Pointer(key::kTermCoefficient);
  const auto name = attributes.Text(key::kTermName);
  if (attributes.status() != 0) return attributes.status();
  if (!coefficient || *coefficient == nullptr || !name) return ozr_status::kBadAttributes;
  // Terms go to the equation started last, so a term that arrives before the first start has
  // nowhere to go.
  if (self.item.equations.empty()) return ozr_status::kOutOfOrder;
  double value;
  // The attribute gives the coefficient's address, not its value; the copy does not depend on how
  // that address is aligned.
  std::memcpy(&value, *coefficient, sizeof value);
  self.item.equations.back().terms.push_back(nuvhost::EquationTerm{value, name->text});
  return 0;
}

// Turns the module's matrix into full rows of cells and delivers it at once, without creating a
// live object. The values and labels are copied here, so the delivered item does not refer to the
// caller's arrays.
std::int32_t Matrix(LiveObject& self, AttributeReader& attributes) {
  OutputItem item;
  item.kind = OutputKind::Matrix;
  if (auto path = attributes.Text(key::kTemplatePath)) item.template_path = path->text;
  if (auto name = attributes.Text(key::kName)) item.name = name->text;
  if (auto label = attributes.Text(key::kLabel)) item.label = *label;
  if (auto heading = attributes.Text(key::kHeading)) item.heading = *heading;
  if (auto shape = attributes.Text(key::kShape)) item.shape = shape->text;
  const auto values = attributes.Pointer(key::kMatrixValues);
  const auto dim390 = attributes.Int(key::kMatrixDim390);
  const auto dim391 = attributes.Int(key::kMatrixDim391);
  const auto row_buffers = attributes.Pointer(key::kRowLabels);
  const auto column_buffers = attributes.Pointer(key::kColumnLabels);
  const auto row_records = attributes.Pointer(key::kRecordRowLabels);
  const auto column_records = attributes.Pointer(key::kRecordColumnLabels);
  const auto fixed_rows = attributes.Pointer(key::kFixedRowLabels);
  const auto fixed_width = attributes.Int(key::kFixedRowLabelWidth);
  if (attributes.status() != 0) return attributes.status();
  if (!dim390 || !dim391) return ozr_status::kBadMatrix;

  // The result tables give rows under 390 and columns under 391; the
  // optimiser's matrices, told apart by their label keys, give them the
  // other way round.
  const bool optimiser_form = attributes.Has(key::kIntOutPointer) || row_records || column_records ||
                              fixed_rows;
  // With 5 under key 390 and 3 under key 391, a result table has 5 rows and 3 columns, but an
  // optimiser matrix has 3 rows and 5 columns.
  const std::int64_t rows = optimiser_form ? *dim391 : *dim390;
  const std::int64_t columns = optimiser_form ? *dim390 : *dim391;
  if (rows < 0 || columns < 0 || rows * columns > kMostMatrixCells) return ozr_status::kBadMatrix;
  const bool packed = item.shape == "sb" || item.shape == "lb";
  if (packed && rows != columns) return ozr_status::kBadMatrix;
  // A matrix with no rows or no columns is accepted without values and gives an empty item;
  // otherwise the value array is required.
  if (rows * columns > 0 && (!values || *values == nullptr)) return ozr_status::kBadMatrix;

  const auto* data = rows * columns > 0 ? static_cast<const double*>(*values) : nullptr;
  item.rows.assign(static_cast<std::size_t>(rows),
                   std::vector<OutputCell>(static_cast<std::size_t>(columns)));
  for (std::int64_t i = 0; i < rows; ++i) {
    for (std::int64_t j = 0; j < columns; ++j) {
      double value = 0;
      if (packed) {
        // Packed lower triangle by rows; a symmetric matrix mirrors it, a
        // lower-triangular one is zero above the diagonal.
        const std::int64_t r = std::max(i, j);
        const std::int64_t c = std::min(i, j);
        // With zero-based indices, cell (1,2) of an "sb" matrix uses r = 2 and c = 1, hence offset
        // 2 * 3 / 2 + 1 = 4, the same as cell (2,1). In an "lb" matrix cell (1,2) is not read and
        // stays 0.
        if (item.shape == "sb" || j <= i) std::memcpy(&value, data + r * (r + 1) / 2 + c, sizeof value);
      } else if (data != nullptr) {
        // With 3 rows, cell (1,2) is at offset 2 * 3 + 1 = 7.
        std::memcpy(&value, data + j * rows + i, sizeof value);  // one column after the other
      }
      item.rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = OutputCell::FromDouble(value);
    }
  }
  // When several label forms are given, the later one replaces the earlier: name records win over
  // name buffers, and fixed-width row labels win over both.
  if (row_buffers && *row_buffers != nullptr) item.row_names = NameBufferLabels(*row_buffers, rows);
  if (column_buffers && *column_buffers != nullptr)
    item.column_names = NameBufferLabels(*column_buffers, columns);
  if (row_records && *row_records != nullptr) item.row_names = NameRecordLabels(*row_records, rows);
  if (column_records && *column_records != nullptr) {
    item.column_names = NameRecordLabels(*column_records, columns);
  }
  if (fixed_rows && *fixed_rows != nullptr && fixed_width && *fixed_width > 0) {
    item.row_names = FixedWidthLabels(*fixed_rows, rows, *fixed_width);
  }
  if (self.context == nullptr) return ozr_status::kNoSession;
  item.by = self.context->CurrentBy();
  item.path = self.context->GroupPath();
  // The path ends with the matrix's own name, after the names of the open groups.
  item.path.push_back(item.name);
  self.context->Deliver(std::move(item));
  return 0;
}

}  // namespace nuvhost::ozr

// Data tables: columns bound to the module's cell variables, rows read from
// those cells, binding to a template and publication; and the graph data
// objects, which are data objects described by variable roles instead.
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>

#include "host/datasets/column_values.h"
#include "host/datasets/member_names.h"
#include "host/datasets/table.h"
#include "host/output/counted_text.h"
#include "host/output/methods.h"
#include "host/output/output_services.h"
#include "host/output/status_text.h"

namespace nuvhost::ozr {

namespace {

namespace key = attr_key;

namespace column_type {
constexpr int kInt = 3;
constexpr int kIntValue = 4;
constexpr int kDouble = 5;
constexpr int kFixedText = 6;     // blank-padded characters of the column's length
constexpr int kCountedText = 20;  // a 16-byte cell: length at byte 2, pointer at byte 8
constexpr int kTextValue = 66;    // a text value object
}  // namespace column_type

bool KnownColumnType(std::int64_t type) {
  switch (type) {
    case column_type::kInt:
    case column_type::kIntValue:
    case column_type::kDouble:
    case column_type::kFixedText:
    case column_type::kCountedText:
    case column_type::kTextValue:
      return true;
    default:
      return false;
  }
}

OutputCell ReadCell(const CellBinding& binding) {
  if (binding.address == nullptr) return {};
  switch (binding.type) {
    case column_type::kInt:
    case column_type::kIntValue: {
      std::int32_t value;
      std::memcpy(&value, binding.address, sizeof value);
      return OutputCell::FromInteger(value);
    }
    case column_type::kDouble: {
      double value;
      std::memcpy(&value, binding.address, sizeof value);
      return OutputCell::FromDouble(value);
    }
    case column_type::kFixedText:
      return OutputCell::FromText(TextUpToTerminator(static_cast<const char*>(binding.address),
                                                     static_cast<std::size_t>(binding.length)));
    case column_type::kCountedText: {
      CountedText cell;
      std::memcpy(&cell, binding.address, sizeof cell);
      if (cell.length <= 0 || cell.text == nullptr) return OutputCell::FromText({});
      return OutputCell::FromText(TextUpToTerminator(cell.text, static_cast<std::size_t>(cell.length)));
    }
    case column_type::kTextValue: {
      // The cell is the text value itself, or a variable holding one.
      const TextValueStore& texts = OutputServices::Get().texts();
      const TextValue* value = texts.Find(binding.address);
      if (value == nullptr) value = texts.Find(*static_cast<void* const*>(binding.address));
      return OutputCell::FromText(value != nullptr ? value->value.text : std::string{});
    }
    default:
      return {};
  }
}

}  // namespace

std::int32_t DefineColumn(LiveObject& self, AttributeReader& attributes) {
  if (self.columns_ended) return ozr_status::kOutOfOrder;
  const auto type = attributes.Int(key::kColumnType);
  const auto name = attributes.Text(key::kName);
  const auto label = attributes.Text(key::kLabel);
  const auto width = attributes.Int(key::kWidthB);
  const auto decimals = attributes.Int(key::kDecimals);
  const auto length = attributes.Int(key::kTextLength);
  const auto format = attributes.Text(key::kFormat);
  const auto template_column = attributes.Text(key::kTemplatePath);
  const auto cell = attributes.Pointer(key::kCell);
  ColumnDefinition column;
  ReadNamedValues(attributes, column.settings);
  if (attributes.status() != 0) return attributes.status();
  if (!type || !KnownColumnType(*type)) return ozr_status::kBadColumn;

  column.type = static_cast<int>(*type);
  if (name) column.name = name->text;
  if (label) column.label = *label;
  if (width) column.width = static_cast<int>(*width);
  if (decimals) column.decimals = static_cast<int>(*decimals);
  if (length) column.length = static_cast<int>(*length);
  if (format) column.format = format->text;
  if (template_column) column.template_column = template_column->text;
  CellBinding binding{cell.value_or(nullptr), column.type, column.length};
  if (column.type == column_type::kFixedText) {
    // A negative length asks for a text of at most that many characters,
    // ended by a zero byte or by the length.
    if (length && *length < 0) binding.length = static_cast<int>(-*length);
    // A fixed-length text needs its length; the width stands in for it.
    if (binding.length < 0) binding.length = column.width;
    if (binding.length < 0) return ozr_status::kBadColumn;
  }
  self.item.columns.push_back(std::move(column));
  self.cells.push_back(binding);
  return 0;
}

std::int32_t EndColumns(LiveObject& self, AttributeReader&) {
  self.columns_ended = true;
  return 0;
}

std::int32_t NextRow(LiveObject& self, AttributeReader&) {
  if (!self.columns_ended || self.rows_ended) return ozr_status::kOutOfOrder;
  std::vector<OutputCell> row;
  row.reserve(self.cells.size());
  for (const CellBinding& binding : self.cells) row.push_back(ReadCell(binding));
  self.item.rows.push_back(std::move(row));
  return 0;
}

std::int32_t EndRows(LiveObject& self, AttributeReader&) {
  // Rows may go on after a later binding of the same table (an iteration
  // history published in parts); the binding opens them again.
  self.rows_ended = true;
  return 0;
}

std::int32_t BindTemplate(LiveObject& self, AttributeReader& attributes) {
  OutputServices& services = OutputServices::Get();
  nuv::OutputAttribute* out = nullptr;
  LiveObject* table = nullptr;
  bool table_named = false;
  for (nuv::OutputAttribute& item : attributes.items()) {
    const bool object_key = item.key == key::kPublishedObject || item.key == key::kBoundObject;
    if (!object_key || item.type != attr_type::kObject) continue;
    // The first key-0 object is the slot for the handle; the table comes
    // under key 0 again or under key 504.
    if (item.key == key::kPublishedObject && out == nullptr) {
      out = &item;
    } else {
      table = services.Resolve(item.object);
      table_named = true;
      if (table == nullptr && services.IsReleasedHandle(item.object)) return ozr_status::kReleased;
    }
  }
  const auto template_path = attributes.Text(key::kTemplatePath);
  const auto title = attributes.Text(key::kTitle);
  const auto label = attributes.Text(key::kLabel);
  nuv::OutputAttribute* handle_address = attributes.Find(key::kDataHandleOut);
  if (attributes.status() != 0) return attributes.status();
  if (out == nullptr) return ozr_status::kMissingOutSlot;
  if (!table_named || table == nullptr || table->kind != ObjectKind::Data) {
    return ozr_status::kBadObject;
  }
  if (table->released) return ozr_status::kReleased;
  // A graph data object is completed (323) only after it is bound.
  if (!table->is_graph_data && !table->item.columns.empty() && !table->columns_ended) {
    return ozr_status::kOutOfOrder;
  }
  if (handle_address != nullptr &&
      (handle_address->type != attr_type::kTextValueAddress || handle_address->object == nullptr)) {
    return ozr_status::kBadAttributes;
  }

  LiveObject* bound = services.NewObject(ObjectKind::Bound, self.context);
  bound->bound = table;
  table->bindings.push_back(bound);
  bound->first_row = table->item.rows.size();
  if (template_path) table->item.template_path = template_path->text;
  if (title) table->item.title = *title;
  if (label && table->item.label.text.empty()) table->item.label = *label;
  table->rows_ended = false;
  out->object = bound->handle();
  if (handle_address != nullptr) *static_cast<void**>(handle_address->object) = bound->handle();
  return 0;
}

namespace {

std::string NamedText(const OutputItem& item, const char* name) {
  for (const auto& [key, value] : item.variables) {
    if (key == name && value.kind == CellKind::Text) return value.text;
  }
  return {};
}

// The observations of the data set behind a graph data object; null when it
// cannot be read (the graphs then say that their data are not available).
std::shared_ptr<const graphs::GraphData> ReadGraphRows(const OutputItem& item) {
  DataSetName name;
  std::string library = NamedText(item, "library");
  if (library.empty()) library = "WORK";
  if (!MakeDataSetName(library, NamedText(item, "member"), &name).ok()) return nullptr;
  MemberFile file;
  if (!LocateMember(name, &file).ok() || !file.exists) return nullptr;
  Table table;
  if (!LoadTableFile(file.path, &table).ok()) return nullptr;
  auto data = std::make_shared<graphs::GraphData>();
  data->rows = static_cast<std::size_t>(table.RowCount());
  for (Column& column : table.columns) {
    if (column.is_character || !graphs::TemplatesReadColumn(column.name)) continue;
    data->names.push_back(column.name);
    data->columns.emplace_back(column.numbers.begin(), column.numbers.end());
  }
  return data;
}

}  // namespace

std::int32_t Publish(LiveObject& self, AttributeReader& attributes) {
  const nuv::OutputAttribute* given = attributes.Find(key::kPublishedObject);
  if (given == nullptr || given->type != attr_type::kObject) return ozr_status::kBadAttributes;
  OutputServices& services = OutputServices::Get();
  LiveObject* handle = services.Resolve(given->object);
  if (handle == nullptr) {
    return services.IsReleasedHandle(given->object) ? ozr_status::kReleased : ozr_status::kBadObject;
  }
  LiveObject* table = handle;
  std::size_t first_row = 0;
  if (handle->kind == ObjectKind::Bound) {
    if (handle->bound_published) return ozr_status::kNotShown;
    table = handle->bound;
    first_row = handle->first_row;
  }
  if (table == nullptr || table->kind != ObjectKind::Data) return ozr_status::kBadObject;
  if (self.context == nullptr) return ozr_status::kNoSession;

  OutputItem item = table->item;
  if (table->is_graph_data) {
    item.kind = OutputKind::GraphData;
    if (!table->graph_rows && table->rows_in_memory) table->graph_rows = table->rows_in_memory;
    if (!table->graph_rows) table->graph_rows = ReadGraphRows(table->item);
    item.observation_count = table->graph_rows ? static_cast<std::int64_t>(table->graph_rows->rows) : -1;
  }
  item.rows.assign(table->item.rows.begin() + static_cast<std::ptrdiff_t>(first_row), table->item.rows.end());
  item.path = self.context->GroupPath();
  item.path.push_back(item.name);
  item.published = true;
  self.context->Deliver(std::move(item));
  table->published = true;
  handle->bound_published = true;
  return 0;
}

std::int32_t GraphDataMember(LiveObject& self, AttributeReader& attributes) {
  const auto library = attributes.Text(key::kLibrary);
  const auto member = attributes.Text(key::kMember);
  if (attributes.status() != 0) return attributes.status();
  self.is_graph_data = true;
  if (library) self.item.variables.emplace_back("library", OutputCell::FromText(library->text));
  if (member) {
    self.item.variables.emplace_back("member", OutputCell::FromText(member->text));
    if (self.item.name.empty()) self.item.name = member->text;
  }
  return 0;
}

std::int32_t GraphDataVariable(LiveObject& self, AttributeReader& attributes) {
  const auto variable = attributes.Text(key::kVariable);
  const auto format = attributes.Text(key::kFormat);
  const auto label = attributes.Text(key::kLabel);
  const auto role = attributes.Text(key::kName);
  if (attributes.status() != 0) return attributes.status();
  if (!variable) return ozr_status::kBadAttributes;
  self.is_graph_data = true;
  ColumnDefinition column;
  column.name = variable->text;
  if (format) column.format = format->text;
  if (label) column.label = *label;
  if (role) column.template_column = role->text;
  self.item.columns.push_back(std::move(column));
  self.cells.push_back(CellBinding{});
  return 0;
}

namespace {

// A block the host can read: its counts in range and every pointer present.
bool ReadableBlock(const nuv::GraphRowBlock& block) {
  if (block.variable_count <= 0 || block.row_count < 0 || block.names == nullptr) return false;
  if (block.expected_rows < 0) return false;
  if (block.row_count > 0 && block.values == nullptr) return false;
  const auto variables = static_cast<std::size_t>(block.variable_count);
  if (static_cast<std::uint64_t>(block.row_count) > std::numeric_limits<std::size_t>::max() / variables) {
    return false;
  }
  for (std::size_t v = 0; v < variables; ++v) {
    if (block.names[v] == nullptr) return false;
  }
  return true;
}

// Sizes the kept columns for the rows the module says are coming, so that
// they are allocated once instead of growing (and being copied) block by
// block. A count the memory cannot hold leaves the columns to grow as the
// rows come: the rows that do come may still fit.
//
// The rows are written once, right after the columns are sized: with a page
// fault for each 4 kB (each 512 rows of each column) the faults were most of
// the time the graphs added to a million-row step. So a large column's
// storage is prepared as a data set's is (huge pages, faulted in by one
// call) over the whole announced count, and then emptied: the blocks are
// appended into storage that is ready. (Sizing a ColumnValues leaves its
// values unwritten and emptying it writes nothing: only the preparation
// touches the pages.)
void SizeColumnsOnce(graphs::GraphData& data, std::int64_t expected_rows) {
  if (expected_rows <= 0 || static_cast<std::uint64_t>(expected_rows) > ColumnValues().max_size()) return;
  const auto rows = static_cast<std::size_t>(expected_rows);
  try {
    for (ColumnValues& column : data.columns) {
      column.reserve(rows);
      column.resize(rows);
      PrepareRowsForWriting(column, 0, rows);
      column.clear();
    }
  } catch (const std::bad_alloc&) {
    for (ColumnValues& column : data.columns) ColumnValues().swap(column);
  }
}

}  // namespace

std::int32_t GraphDataInMemory(LiveObject& self, AttributeReader& attributes) {
  const auto given = attributes.Pointer(key::kGraphRowBlock);
  if (attributes.status() != 0) return attributes.status();
  if (!given || *given == nullptr) return ozr_status::kBadAttributes;
  // Rows come before the object is published; a published object's
  // observations are fixed.
  if (self.published || self.graph_rows) return ozr_status::kOutOfOrder;
  const auto& block = *static_cast<const nuv::GraphRowBlock*>(*given);
  if (!ReadableBlock(block)) return ozr_status::kBadAttributes;
  const auto variables = static_cast<std::size_t>(block.variable_count);
  const auto rows = static_cast<std::size_t>(block.row_count);

  if (!self.rows_in_memory) {
    auto data = std::make_shared<graphs::GraphData>();
    for (std::size_t v = 0; v < variables; ++v) {
      self.block_variables.emplace_back(block.names[v]);
      if (!graphs::TemplatesReadColumn(block.names[v])) continue;
      self.kept_block_variables.push_back(v);
      data->names.emplace_back(block.names[v]);
    }
    data->columns.resize(data->names.size());
    SizeColumnsOnce(*data, block.expected_rows);
    self.rows_in_memory = std::move(data);
  }
  if (self.block_variables.size() != variables) return ozr_status::kBadAttributes;
  for (std::size_t v = 0; v < variables; ++v) {
    if (self.block_variables[v] != block.names[v]) return ozr_status::kBadAttributes;
  }
  self.is_graph_data = true;
  graphs::GraphData& data = *self.rows_in_memory;
  const std::span<const double> values(block.values, rows * variables);
  for (std::size_t kept = 0; kept < self.kept_block_variables.size(); ++kept) {
    // Sized from the first block's count; past it (a count that was not
    // known or fell short), push_back's own growth: a reserve per block
    // would copy the column again with every block.
    const std::size_t v = self.kept_block_variables[kept];
    ColumnValues& column = data.columns[kept];
    for (std::size_t r = 0; r < rows; ++r) column.push_back(values[r * variables + v]);
  }
  data.rows += rows;
  return 0;
}

std::int32_t GraphDataEnd(LiveObject& self, AttributeReader&) {
  self.is_graph_data = true;
  self.columns_ended = true;
  return 0;
}

}  // namespace nuvhost::ozr

/*
 * Settles a model's remaining options and writes the tables that introduce the model in the
 * output. Names, labels and level texts are first gathered into strings and then passed to the
 * output manager as attribute lists. The Dependent table is a series of labelled entries, while
 * ClassLevels binds its columns to local cells that are refilled before each row. With printing
 * off or no output manager both tables are left out; a table that cannot be created is skipped on
 * its own and the run goes on.
 */
#include "procedure/model_tables/model_setup_tables.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "design/design_description.h"
#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "module/host/catalogue_messages.h"
#include "module/host/data_sets.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/model_tables/cross_product_printing.h"
#include "procedure/model_tables/model_setup_options.h"
#include "procedure/run_state.h"
#include "procedure/statements/statement_readers.h"
#include "tables/input_variable_label.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

// MERLIN's variables: the response first, then the regressors.
static_assert(OptionNumber(merlin_options::ModelSlot::kLabel) ==
              OptionNumber(kestrel_options::ModelSlot::kLabel));
// Counted after blanks are trimmed, so a label of 40 characters keeps its first 32 and leading
// blanks use up none of them.
constexpr std::size_t kSetupModelLabelLength = 32;

constexpr std::int32_t kFirstFactoidColumn = 1;

constexpr std::int32_t kCountedTextColumn = 20;
constexpr std::int32_t kIntegerColumn = 3;
constexpr std::int32_t kFixedTextColumn = 6;
constexpr std::int32_t kNarrowestClassColumn = 8;
constexpr std::int32_t kWidestValuesTemplateWidth = 255;
constexpr std::uint16_t kFactoidTextKey = 374;

// The cell of a counted-text column as the output service reads it.
struct CountedTextCell {
  std::int16_t capacity;
  std::int16_t length;
  std::uint8_t reserved4[4];
  const char* text;
};
// These checks pin the layout for 8-byte pointers: two 16-bit fields, four reserved bytes, then
// the pointer at offset 8, 16 bytes in all. With 4-byte pointers the size would be 12 and the
// build would stop here.
static_assert(sizeof(CountedTextCell) == 16);
static_assert(offsetof(CountedTextCell, length) == 2);
static_assert(offsetof(CountedTextCell, text) == 8);

// The response variable's input number: the first variable of the MERLIN
// variable list, KESTREL's resolved response (the model's slot, null where
// there is none).
std::int32_t ResponseNumber(const StepRunState& step_run, const ModelStatementSlot* slot,
                            const nuv::ParsedStatement& model) {
  // In both branches 0 stands for no response, and DescribeResponse looks up attributes just for
  // numbers above 0.
  if (IsMainProcedure(step_run)) {
    return slot != nullptr ? slot->response_number : 0;
  }
  const std::span<const std::int32_t> variables = SlotCodes(model, merlin_options::ModelSlot::kVariables);
  return variables.empty() ? 0 : variables[0];
}

struct ResponseText {
  std::string name;
  std::string label;
};

ResponseText DescribeResponse(const StepRunState& step_run, const ModelStatementSlot* slot,
                              const nuv::ParsedStatement& model) {
  ResponseText response;
  nuv::VariableAttributes* attributes = nullptr;
  const std::int32_t number = ResponseNumber(step_run, slot, model);
  if (step_run.input != nullptr && number > 0 &&
      HostVariableAttributes(step_run.input, number, &attributes) == 0 && attributes != nullptr) {
    // Name and label are counted texts, so they are read by their stored lengths rather than up to
    // a terminator, and copied so that the result does not depend on the attribute record.
    if (attributes->name != nullptr) {
      response.name = std::string(
          TrimTrailingBlanks(std::string_view(attributes->name, attributes->name_length)));
    }
    if (attributes->label != nullptr) {
      response.label = std::string(
          TrimTrailingBlanks(std::string_view(attributes->label, attributes->label_length)));
    }
  }
  if (response.name.empty() && IsMainProcedure(step_run) && slot != nullptr)
    GetKeptRegressorName(*slot, -1, response.name);
  // The same stand-in the parameter names use for a response nobody can name.
  if (response.name.empty()) response.name = "??";
  return response;
}

// Adds one entry whose width is the length of its own text. The key for the label has to be
// absent, not null, when there is no label, hence the two attribute arrays.
void AddTextEntry(void* factoid, void* label_text, std::string_view text) {
  const nuv::OutputAttribute column = IntAttribute(table_key::kEntryColumn, kFirstFactoidColumn);
  const nuv::OutputAttribute value = TextAttribute(kFactoidTextKey, text);
  const nuv::OutputAttribute width = IntAttribute(nuv::key::kWidthB, static_cast<std::int32_t>(text.size()));
  // An entry without a label (the response's own label) leaves the key out.
  if (label_text == nullptr) {
    nuv::OutputAttribute entry[] = {column, value, width};
    CallOutputMethod(factoid, nuv::method::kLabelValue, entry);
    return;
  }
  nuv::OutputAttribute entry[] = {column, TextValueAttribute(nuv::key::kLabel, label_text), value, width};
  CallOutputMethod(factoid, nuv::method::kLabelValue, entry);
}

void WriteDependentTable(const StepRunState& step_run, const ModelStatementSlot* slot,
                         const nuv::ParsedStatement& model) {
  const std::string template_path = std::string(kTemplatePrefix) + "Dependent";
  constexpr std::string_view kName = "Dependent";
  // The order matters in one place: the handle of the new object is read back from create[2], so
  // the object-out attribute must stay third when attributes are added or moved.
  nuv::OutputAttribute create[] = {
      TextAttribute(nuv::key::kClass, "ozr"),
      TextAttribute(nuv::key::kKind, "factoid"),
      ObjectOutAttribute(nuv::key::kObjectOut),
      IntAttribute(nuv::key::kManagerParent, kCreateUnderManager),
      TextValueAttribute(
          nuv::key::kTemplatePath,
          HostOutputText(template_path.data(), static_cast<std::int64_t>(template_path.size()))),
      TextValueAttribute(nuv::key::kLabel, CatalogueOutputText(messages::kDependentLabel)),
      TextValueAttribute(nuv::key::kName,
                         HostOutputText(kName.data(), static_cast<std::int64_t>(kName.size())))};
  if (CallOutputMethod(step_run.manager, nuv::method::kCreateObject, create) < 0) return;
  void* factoid = create[2].object;
  if (factoid == nullptr) return;

  const std::string_view model_label =
      TrimBlanks(SlotText(model, merlin_options::ModelSlot::kLabel)).substr(0, kSetupModelLabelLength);
  if (!model_label.empty()) {
    AddTextEntry(factoid, CatalogueOutputText(messages::kModelEntryLabel), model_label);
  }
  const ResponseText response = DescribeResponse(step_run, slot, model);
  AddTextEntry(factoid, CatalogueOutputText(messages::kDependentEntryLabel), response.name);
  if (!response.label.empty()) AddTextEntry(factoid, nullptr, response.label);
  if (CallOutputMethod(factoid, nuv::method::kEndRows, {}) < 0) return;
  // Delivered: released now rather than held with every BY group's until the
  // step ends.
  if (const std::int32_t status = ReleaseOutputObject(factoid); status < 0) ReportOutputError(status);
}

// One row of the ClassLevels table, its texts ready for the cells.
struct ClassLevelRow {
  std::string name;
  std::int32_t levels = 0;
  std::string values;  // the formatted levels, one blank between them
};

// Joins the level texts of each class variable into one string. With a formatted width of 4, the
// levels "A   " and "BB  " become "A BB". A level without text still gets its separator, so "A", a
// missing text and "C" give two blanks between A and C.
std::vector<ClassLevelRow> DescribeClassLevels(const DesignDescription& design) {
  std::vector<ClassLevelRow> rows;
  for (int k = 0; k < design.class_count; ++k) {
    const DesignVariable& record = design.classes[k];
    ClassLevelRow row;
    if (record.variable != nullptr && record.variable->name != nullptr) {
      row.name = std::string(
          TrimTrailingBlanks(std::string_view(record.variable->name, record.variable->name_length)));
    }
    // A negative count is taken as 0: the variable keeps its row, with no values.
    row.levels = std::max(record.level_count, 0);
    // Raised to 0 before the cast, since a negative width would turn into a huge unsigned length
    // and the level text would be read far past its end.
    const auto width = static_cast<std::size_t>(std::max(record.formatted_width, 0));
    for (int l = 0; l < row.levels; ++l) {
      const char* text = record.level_texts != nullptr ? record.level_texts[l] : nullptr;
      const std::string_view level = text != nullptr ? TrimTrailingBlanks(std::string_view(text, width))
                                                     : std::string_view{};
      if (l > 0) row.values.push_back(' ');
      row.values.append(level);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Goes over the rows twice: once to find the column widths, which the column definitions need, and
// once to write them.
void WriteClassLevelsTable(StepRunState& run, const DesignDescription& design) {
  const std::vector<ClassLevelRow> rows = DescribeClassLevels(design);
  std::int32_t name_width = kNarrowestClassColumn;
  // Starts at 1 so that the values buffer and its column have a width even when no variable has
  // any level.
  std::int32_t values_width = 1;
  for (const ClassLevelRow& row : rows) {
    name_width = std::max(name_width, static_cast<std::int32_t>(row.name.size()));
    values_width = std::max(values_width, static_cast<std::int32_t>(row.values.size()));
  }

  DataTableWriter table(run.manager, "ClassLevels", CatalogueOutputText(messages::kClassLevelsLabel));
  if (!table.created()) return;
  // The columns below are given the addresses of these three cells, and rows are written by
  // changing the cells' contents. They must therefore stay in place until the table is finished;
  // resizing values_cell after its column is defined could leave the column pointing at freed
  // memory.
  CountedTextCell name_cell{};
  std::int32_t levels_cell = 0;
  std::vector<char> values_cell(static_cast<std::size_t>(values_width), ' ');

  nuv::OutputAttribute class_column[] = {
      IntAttribute(table_key::kColumnType, kCountedTextColumn), TextAttribute(nuv::key::kName, "Class"),
      IntAttribute(nuv::key::kWidthB, name_width),
      PointerAttribute(nuv::key::kValue, value_type::kCellAddress, &name_cell)};
  table.Column(class_column);
  nuv::OutputAttribute levels_column[] = {
      IntAttribute(table_key::kColumnType, kIntegerColumn), TextAttribute(nuv::key::kName, "Levels"),
      PointerAttribute(nuv::key::kValue, value_type::kCellAddress, &levels_cell)};
  table.Column(levels_column);
  nuv::OutputAttribute values_column[] = {
      IntAttribute(table_key::kColumnType, kFixedTextColumn), TextAttribute(nuv::key::kName, "Values"),
      IntAttribute(nuv::key::kWidthB, values_width), IntAttribute(table_key::kTextLength, values_width),
      PointerAttribute(nuv::key::kValue, value_type::kCellAddress, values_cell.data())};
  table.Column(values_column);
  // The template sizes its Values column from this.
  nuv::OutputAttribute vwidth[] = {
      TextAttribute(table_key::kSettingName, "vwidth"),
      IntAttribute(table_key::kEntryValue, std::min(values_width, kWidestValuesTemplateWidth))};
  CallOutputMethod(table.table(), nuv::method::kTemplateVariable, vwidth);
  table.EndColumns();
  table.Bind("ClassLevels");

  for (const ClassLevelRow& row : rows) {
    // The cell holds 16-bit lengths, so a longer name is cut at 32767 instead of wrapping to a
    // negative number.
    name_cell.capacity = static_cast<std::int16_t>(std::min<std::size_t>(row.name.size(), INT16_MAX));
    name_cell.length = name_cell.capacity;
    // Points into the row's own string, so rows must not be changed or destroyed while the table
    // is being written.
    name_cell.text = row.name.c_str();
    levels_cell = row.levels;
    // The text fits the buffer, because values_width is the largest length over these same rows.
    FillTextCell(values_cell.data(), values_width, row.values);
    table.Row();
  }
  table.Finish();
}

}  // namespace

void CompleteModelSetup(RunState& run, const nuv::ParsedStatement& model) {
  // The run is passed twice because it serves as both the step state and the model state.
  ResolveModelFlags(run, run, model);
  SetUpCrossProductPrinting(run, run, model);
}

void WriteModelSetupTables(RunState& run, const nuv::ParsedStatement& model) {
  if (run.flags.printing == 0 || run.manager == nullptr) return;
  // Under MERLIN the slot stays null, and the response is then taken from the statement's variable
  // list.
  const ModelStatementSlot* slot = IsMainProcedure(run) ? ModelSlotAt(run, run.current_model_index) : nullptr;
  WriteDependentTable(run, slot, model);
  if (!IsMainProcedure(run)) return;
  // The slot can be missing even for KESTREL, and a design without class variables would give a
  // table with no rows.
  if (slot == nullptr || slot->group_design == nullptr || slot->group_design->class_count <= 0) return;
  WriteClassLevelsTable(run, *slot->group_design);
}

}  // namespace kestrel

/*
 * Builds the two tables with direct calls on the output manager: create the object, define columns
 * over cell addresses, end the columns, bind the template, request rows, end the rows and publish.
 * The history table is spread over many calls, with its handles and its cells kept in the caller's
 * record, so that record must not move between the first row and the close. The convergence status
 * table goes through the same sequence within one call.
 */
#include "tables/iteration_history.h"

#include <string>

#include "module/host/catalogue_messages.h"
#include "module/host/kernel.h"
#include "module/host/output.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

// Column data types of these two tables (key 103).
constexpr std::int32_t kIntegerCell = 3;
constexpr std::int32_t kDoubleCell = 5;
constexpr std::int32_t kTextObjectCell = 66;

constexpr std::int32_t kCountWidth = 4;
constexpr std::int32_t kNumberWidth = 12;

constexpr std::uint16_t kRowsCompleteKey = 291;

nuv::OutputAttribute Cell(const void* address) {
  return PointerAttribute(nuv::key::kValue, value_type::kCellAddress, address);
}

// Method 147 on the manager: a data object with its label and name.
void* CreateTable(nuv::OutputManager* manager, std::string_view name, CatalogueMessage<> label) {
  // The position of the object-out attribute matters: the new object is read back from element 2
  // after the call, so an attribute inserted before it has to move that index too.
  nuv::OutputAttribute create[] = {TextAttribute(nuv::key::kClass, "ozr"),
                                   TextAttribute(nuv::key::kKind, "data"),
                                   ObjectOutAttribute(nuv::key::kObjectOut),
                                   IntAttribute(nuv::key::kManagerParent, kCreateUnderManager),
                                   TextValueAttribute(nuv::key::kLabel, CatalogueOutputText(label)),
                                   TextValueAttribute(nuv::key::kName, HostOutputText(name))};
  if (CallOutputMethod(manager, nuv::method::kCreateObject, create) < 0) return nullptr;
  return create[2].object;
}

// The column keeps the address, not the number, so the integer behind it must stay alive until the
// last row has been requested.
void CountColumn(void* table, std::string_view name, const std::int32_t* cell) {
  nuv::OutputAttribute column[] = {IntAttribute(table_key::kColumnType, kIntegerCell),
                                   TextValueAttribute(nuv::key::kName, HostOutputText(name)),
                                   IntAttribute(nuv::key::kWidthB, kCountWidth),
                                   IntAttribute(nuv::key::kDecimals, 0), Cell(cell)};
  CallOutputMethod(table, nuv::method::kDefineColumn, column);
}

void NumberColumn(void* table, std::string_view name, const double* cell) {
  nuv::OutputAttribute column[] = {IntAttribute(table_key::kColumnType, kDoubleCell),
                                   TextValueAttribute(nuv::key::kName, HostOutputText(name)),
                                   IntAttribute(nuv::key::kWidthB, kNumberWidth),
                                   IntAttribute(nuv::key::kDecimals, kAutomaticDecimalsLong), Cell(cell)};
  CallOutputMethod(table, nuv::method::kDefineColumn, column);
}

// A parameter column: named and labelled by the parameter's name, shown
// through the template's "Parameter" column.
void ParameterColumn(void* table, std::string_view name, const double* cell) {
  nuv::OutputAttribute column[] = {IntAttribute(table_key::kColumnType, kDoubleCell),
                                   TextValueAttribute(nuv::key::kName, HostOutputText(name)),
                                   TextValueAttribute(nuv::key::kLabel, HostOutputText(name)),
                                   IntAttribute(nuv::key::kWidthB, kNumberWidth),
                                   IntAttribute(nuv::key::kDecimals, kAutomaticDecimalsLong),
                                   Cell(cell),
                                   TextValueAttribute(nuv::key::kTemplatePath, HostOutputText("Parameter"))};
  CallOutputMethod(table, nuv::method::kDefineColumn, column);
}

// Method 422 on the manager: the bound-template object, or null.
void* BindTemplate(nuv::OutputManager* manager, void* table, std::string_view template_name) {
  // The same key stands here twice with different roles: element 0 receives the bound object and
  // element 1 passes in the table. The result is read from element 0.
  nuv::OutputAttribute bind[] = {
      ObjectOutAttribute(nuv::key::kPublishedObject), ObjectAttribute(nuv::key::kPublishedObject, table),
      TextValueAttribute(nuv::key::kTemplatePath, TemplatePathText(template_name))};
  if (CallOutputMethod(manager, nuv::method::kTableFromTemplate, bind) < 0) return nullptr;
  return bind[0].object;
}

void NextRow(void* table) { CallOutputMethod(table, nuv::method::kNextRow, {}); }

void EndRows(void* table) {
  nuv::OutputAttribute end[] = {IntAttribute(kRowsCompleteKey, 1)};
  CallOutputMethod(table, nuv::method::kEndRows, end);
}

std::int32_t Publish(nuv::OutputManager* manager, void* bound) {
  nuv::OutputAttribute publish[] = {ObjectAttribute(nuv::key::kPublishedObject, bound)};
  return CallOutputMethod(manager, nuv::method::kPublish, publish);
}

// The host comparison takes one length for both names, so the sizes are compared first; without
// that, a shorter name would be read past its end.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && HostCompareNames(a.data(), b.data(), static_cast<int>(a.size())) == 0;
}

bool CarriesNoParameter(const IterationHistory& history, std::string_view name) {
  for (std::string_view other : history.parameterless_names) {
    if (SameName(name, other)) return true;
  }
  return false;
}

// A position outside the name list gives an empty name, so a short list yields an unnamed column
// rather than a read out of bounds.
std::string_view NameAt(const IterationHistory& history, std::int32_t entry) {
  const auto at = static_cast<std::size_t>(entry);
  return entry >= 0 && at < history.names.size() ? history.names[at] : std::string_view{};
}

void ParameterColumns(const IterationHistory& history, ParameterLayout layout) {
  const std::int32_t c = history.column_count;
  // Under the optimiser's layout without an intercept, vector element k is
  // named by entry k + 1; otherwise element and entry agree and the
  // intercept's unused place is skipped.
  const bool shifted = layout == ParameterLayout::kWithoutInterceptSlot && history.no_intercept;
  const std::int32_t first_entry = history.no_intercept ? 1 : 0;
  const std::int32_t offset = shifted ? 1 : 0;
  // With c = 4 there are three parameter entries, 0 to 2. With an intercept they use elements 0, 1
  // and 2. Without one, entries 1 and 2 use elements 1 and 2 when the intercept keeps its slot,
  // and elements 0 and 1 when it does not.
  for (std::int32_t entry = first_entry; entry <= c - 2; ++entry) {
    const auto element = static_cast<std::size_t>(entry - offset);
    if (element >= history.parameters.size()) break;
    const std::string_view name = NameAt(history, entry);
    // The element is computed from the entry and not counted along, so leaving a column out does
    // not shift the ones after it.
    if (CarriesNoParameter(history, name)) continue;
    ParameterColumn(history.table, name, &history.parameters[element]);
  }
  // The start-up names follow the c - 1 parameter names, at entries c - 1 and c; their cells are
  // in the record itself, not in the parameter vector.
  if (history.startup_columns) {
    for (std::int32_t k = 0; k < 2; ++k) {
      ParameterColumn(history.table, NameAt(history, c - 1 + k),
                      &history.startup_values[static_cast<std::size_t>(k)]);
    }
  }
}

}  // namespace

void WriteIterHistory(IterationHistory& history, ParameterLayout layout) {
  // Later iterations add just a row: the caller has already changed the bound cells. If the table
  // could not be created at the start of the run, the handle is still null and the iteration
  // passes without output.
  if (history.iteration > 0) {
    if (history.table != nullptr) NextRow(history.table);
    return;
  }
  history.table = CreateTable(history.manager, "IterHistory", messages::kIterHistoryLabel);
  history.bound = nullptr;
  if (history.table == nullptr) return;
  CountColumn(history.table, "Iter", &history.iteration);
  NumberColumn(history.table, "Objective", &history.objective);
  CountColumn(history.table, "HalfStep", &history.halvings);
  ParameterColumns(history, layout);
  CallOutputMethod(history.table, nuv::method::kEndColumns, {});
  // The template is bound once the columns are complete and before the first row. A failed bind
  // leaves the handle null; rows are still requested, and the close then ends them without
  // publishing.
  history.bound = BindTemplate(history.manager, history.table, "IterHistory");
  NextRow(history.table);
}

// Clearing both handles makes a second close harmless and makes a later row request do nothing
// until a new run starts with an iteration number of 0 or less.
void CloseIterHistory(IterationHistory& history) {
  if (history.table == nullptr) return;
  EndRows(history.table);
  if (history.bound != nullptr) Publish(history.manager, history.bound);
  history.table = nullptr;
  history.bound = nullptr;
}

// The status cell is bound to the parameter itself, which works because the row is requested and
// ended before the function returns. A failed creation or bind answers 0, the same as a publishing
// call that returns 0, so the caller cannot tell them apart.
std::int32_t WriteConvergenceStatus(nuv::OutputManager* manager, void* reason_text, std::int32_t status,
                                    bool /*new_table*/) {
  void* table = CreateTable(manager, "ConvergenceStatus", messages::kConvergenceStatusLabel);
  if (table == nullptr) return 0;
  // The cell address is the text object pointer itself, not the address of a variable holding it,
  // unlike the numeric cells.
  nuv::OutputAttribute reason[] = {IntAttribute(table_key::kColumnType, kTextObjectCell),
                                   TextValueAttribute(nuv::key::kName, HostOutputText("Reason")),
                                   Cell(reason_text)};
  CallOutputMethod(table, nuv::method::kDefineColumn, reason);
  nuv::OutputAttribute code[] = {IntAttribute(table_key::kColumnType, kIntegerCell),
                                 TextValueAttribute(nuv::key::kName, HostOutputText("Status")),
                                 Cell(&status)};
  CallOutputMethod(table, nuv::method::kDefineColumn, code);
  CallOutputMethod(table, nuv::method::kEndColumns, {});
  void* bound = BindTemplate(manager, table, "ConvergenceStatus");
  NextRow(table);
  EndRows(table);
  // A table whose bind failed has nothing to publish.
  return bound != nullptr ? Publish(manager, bound) : 0;
}

}  // namespace kestrel

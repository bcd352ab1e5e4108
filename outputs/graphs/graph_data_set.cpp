/*
 * Collects the observations a model's graphs are drawn from and publishes them as an
 * output-delivery object, whose data handle the graphs refer to. CreateGraphDataSet binds the
 * caller's value cells, WriteGraphObservation takes one row from their current contents,
 * DefineGraphDataObject finishes and publishes the data, and ReleaseGraphData gives up the handles
 * after drawing; the calls must come in that order. The keep choice made at creation decides the
 * path: a kept set goes through a host writer and is named to the data object only once closed,
 * otherwise numeric rows are buffered and passed to a data object that exists from the start. All
 * state travels in GraphDataSet, which holds pointers to the caller's cells, so those cells must
 * outlive the last write.
 */
#include "outputs/graphs/graph_data_set.h"

#include <algorithm>
#include <cstring>

#include "module/host/catalogue_messages.h"
#include "module/host/data_sets.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "outputs/graphs/graph_attributes.h"

namespace kestrel {

namespace {

constexpr char kLibrary[] = "WORK";
constexpr char kDataObjectClass[] = "ozr";
constexpr char kDataObjectKind[] = "data";
constexpr char kGraphDataTemplate[] = "fyn.harrier.GraphData";
constexpr char kNumericFormat[] = "BEST8.";
constexpr char kCharacterFormat[] = "$32.";
// Matches the $32. format above and the 32 characters that a character_value cell must hold.
constexpr int kCharacterLength = 32;

// Reports a negative status and passes every status through unchanged, so a caller can still
// branch on it. Zero and positive values count as success here.
std::int32_t Checked(std::int32_t status) {
  if (status < 0) ReportOutputError(status);
  return status;
}

// The host's two-level name record, blank-filled.
nuv::DataSetNameRecord NameRecord(std::string_view member) {
  nuv::DataSetNameRecord record{};
  std::fill(std::begin(record.library), std::end(record.library), ' ');
  std::fill(std::begin(record.member), std::end(record.member), ' ');
  std::memcpy(record.library, kLibrary, sizeof kLibrary - 1);
  // A member name longer than the record's field is cut to fit; a shorter one keeps the blanks
  // filled in above. TMP_PL3, for example, gives a member_length of 7.
  const std::size_t length = std::min(member.size(), sizeof record.member);
  std::memcpy(record.member, member.data(), length);
  record.member_length = static_cast<std::uint16_t>(length);
  return record;
}

std::string_view MemberOf(const GraphDataSet& graph_data) {
  // sizeof counts the closing zero byte, so it is 5 for WORK, which is also the length of the
  // library name plus its period: WORK.TMP_PL3 yields TMP_PL3. The view points into
  // graph_data.name and is valid only while that string is unchanged.
  return std::string_view(graph_data.name).substr(sizeof kLibrary);  // after "WORK."
}

// Gives the length of a caller's name: 0 for a null name, the stated length when it is not
// negative, else a count up to the zero byte. A name without a closing zero byte must therefore
// come with its length.
std::size_t NameLength(const GraphVariableEntry& entry) {
  if (entry.name == nullptr) return 0;
  if (entry.name_length >= 0) return static_cast<std::size_t>(entry.name_length);
  return std::strlen(entry.name);
}

// Gives one variable its role in the data object (method 346).
void DescribeRole(void* data_object, std::string_view name, std::string_view format, void* label,
                  std::string_view role) {
  nuv::OutputAttribute items[] = {
      TextValueAttribute(graph_attr::key::kVariable, HostOutputText(name)),
      TextValueAttribute(graph_attr::key::kFormat, HostOutputText(format)),
      TextValueAttribute(nuv::key::kLabel, label),
      TextValueAttribute(graph_attr::key::kRole, HostOutputText(role)),
  };
  Checked(CallObjectMethod(data_object, nullptr, graph_attr::method::kVariableRole, std::size(items), items));
}

// Rows gathered before they are handed to the data object: large enough
// that the calls cost nothing next to the rows, small enough to hold.
constexpr std::size_t kBlockRows = 4096;

void* MakeDataObject(nuv::OutputManager* manager) {
  nuv::OutputAttribute create[] = {
      TextAttribute(nuv::key::kClass, kDataObjectClass),
      TextAttribute(nuv::key::kKind, kDataObjectKind),
      ObjectOutAttribute(nuv::key::kObjectOut),
  };
  if (Checked(CallObjectMethod(manager, nullptr, nuv::method::kCreateObject, std::size(create), create)) <
      0) {
    return nullptr;
  }
  // The third item is the one the host fills with the new object, so this index must follow any
  // reordering of the list above.
  return create[2].object;
}

// Without a data set to keep, the data object is made first and takes the
// numeric variables' rows as they come.
std::unique_ptr<GraphDataSet> StartInMemory(std::unique_ptr<GraphDataSet> graph_data) {
  graph_data->in_memory = true;
  for (const GraphVariableEntry& entry : graph_data->variables) {
    // Only numeric cells go into the row blocks, whose values are all doubles; character variables
    // are left out when no data set is kept.
    if (entry.numeric_value == nullptr) continue;
    graph_data->block_cells.push_back(entry.numeric_value);
    // The names are copied into strings because a name of the full 32 characters has no zero byte
    // in its buffer, while the row block passes plain character pointers.
    graph_data->block_names.emplace_back(entry.name, static_cast<std::size_t>(entry.name_length));
  }
  // The pointers are taken in a second loop, after the last name is added: growing block_names
  // moves its strings, and a pointer to a short string's characters would then dangle.
  for (const std::string& name : graph_data->block_names)
    graph_data->block_name_pointers.push_back(name.c_str());
  if (graph_data->block_cells.empty()) return nullptr;
  // Room for one full block, so that adding rows never reallocates: with 3 numeric variables that
  // is 4096 * 3 = 12288 values.
  graph_data->block_values.reserve(kBlockRows * graph_data->block_cells.size());
  graph_data->data_object = MakeDataObject(graph_data->manager);
  if (graph_data->data_object == nullptr) return nullptr;
  return graph_data;
}

// Hands the gathered rows to the data object, which copies them. The last
// call hands over even no rows, so that the object knows its data are in
// memory (and reads no data set of the same name).
enum class LastBlock : bool { kNo, kYes };
void HandOverRows(GraphDataSet& graph_data, LastBlock last) {
  const std::size_t variables = graph_data.block_cells.size();
  if (graph_data.data_object == nullptr || variables == 0) return;
  // Only the closing call may pass zero rows.
  if (graph_data.block_values.empty() && last == LastBlock::kNo) return;
  nuv::GraphRowBlock block{};
  block.variable_count = static_cast<std::int32_t>(variables);
  block.names = graph_data.block_name_pointers.data();
  block.values = graph_data.block_values.data();
  // The values lie row after row, one per block cell, so the division is exact: 12288 values of 3
  // variables are 4096 rows.
  block.row_count = static_cast<std::int64_t>(graph_data.block_values.size() / variables);
  // Later blocks leave expected_rows at its initial zero.
  if (!graph_data.first_block_given) block.expected_rows = graph_data.expected_rows;
  graph_data.first_block_given = true;
  nuv::OutputAttribute rows[] = {graph_attr::PointerGiven(nuv::key::kGraphRowBlock, &block)};
  Checked(CallObjectMethod(graph_data.data_object, nullptr, nuv::method::kGraphDataInMemory, std::size(rows),
                           rows));
  // Empties the buffer but keeps its capacity, so the next block needs no new allocation.
  graph_data.block_values.clear();
}

}  // namespace

std::unique_ptr<GraphDataSet> CreateGraphDataSet(std::span<const GraphVariableEntry> entries, int number,
                                                 bool keep, std::string_view dependent_name,
                                                 nuv::OutputManager* manager, std::int64_t expected_rows) {
  auto graph_data = std::make_unique<GraphDataSet>();
  // A negative count is treated as not known.
  graph_data->expected_rows = std::max<std::int64_t>(expected_rows, 0);
  graph_data->number = number;
  graph_data->keep = keep;
  graph_data->manager = manager;
  graph_data->dependent_name = std::string(dependent_name);
  graph_data->name = std::string(kLibrary) + ".TMP_PL" + std::to_string(number);
  graph_data->variables.assign(entries.begin(), entries.end());
  // The buffers are all made before any address is taken. Resizing this vector later would leave
  // the name pointers of the copied entries dangling.
  graph_data->names.assign(entries.size(), {});
  for (std::size_t i = 0; i < entries.size(); ++i) {
    GraphVariableEntry& copy = graph_data->variables[i];
    std::array<char, kGraphNameCapacity>& buffer = graph_data->names[i];
    // Names longer than 32 characters are cut. At exactly 32 there is no room for a zero byte, so
    // code that reads these copies must go by name_length.
    const std::size_t length = std::min(NameLength(entries[i]), buffer.size());
    if (length > 0) std::memcpy(buffer.data(), entries[i].name, length);
    copy.name = buffer.data();
    copy.name_capacity = kGraphNameCapacity;
    copy.name_length = static_cast<std::int16_t>(length);
  }
  if (!keep) return StartInMemory(std::move(graph_data));

  const nuv::DataSetNameRecord record = NameRecord(MemberOf(*graph_data));
  const int created = HostDataSetCreate(&graph_data->data_set, &record);
  if (created != 0 || graph_data->data_set == nullptr) return nullptr;
  HostOutputVariablesBegin(graph_data->data_set, static_cast<int>(entries.size()), &graph_data->writer);

  for (GraphVariableEntry& copy : graph_data->variables) {
    const auto length = static_cast<std::size_t>(copy.name_length);
    nuv::VariableAttributes description{};
    HostVariableDescInit(&description);
    description.name = copy.name;
    description.name_length = static_cast<std::uint16_t>(length);
    if (copy.numeric_value != nullptr) {
      description.type = nuv::kVariableNumeric;
      description.length = 8;
      // The writer is given the address of the caller's cell, not a value; the write call later
      // passes only the writer, so the caller changes the cell between observations.
      HostOutputVariableAdd(graph_data->writer, &description, 0, copy.numeric_value, 0);
    } else if (copy.character_value != nullptr) {
      HostVariableDescInit(&description, nuv::kVariableCharacter);
      description.name = copy.name;
      description.name_length = static_cast<std::uint16_t>(length);
      description.type = nuv::kVariableCharacter;
      description.length = kCharacterLength;
      HostOutputVariableAdd(graph_data->writer, &description, 0, copy.character_value, 0);
    }
  }
  HostOutputVariablesEnd(graph_data->writer);
  return graph_data;
}

int WriteGraphObservation(GraphDataSet& graph_data) {
  ++graph_data.observations;
  if (!graph_data.in_memory) {
    HostWriteObservation(graph_data.writer);
    return 0;
  }
  // Copies the cells' present values in the order of block_cells, which is also the order of the
  // names handed over with the block.
  for (const double* cell : graph_data.block_cells) graph_data.block_values.push_back(*cell);
  if (graph_data.block_values.size() >= kBlockRows * graph_data.block_cells.size()) {
    HandOverRows(graph_data, LastBlock::kNo);
  }
  return 0;
}

namespace {

// Names the data set the data object reads and the roles of its variables:
// the Id variable (when one has the role), then the cross-section and time
// identifiers.
void DescribeDataObject(void* data_object, const GraphDataSet& graph_data, void* id_name, void* id_label,
                        std::string_view id_format) {
  const std::string_view member = MemberOf(graph_data);
  nuv::OutputAttribute names[] = {
      TextAttribute(graph_attr::key::kLibrary, kLibrary),
      TextAttribute(graph_attr::key::kMember, member),
  };
  Checked(CallObjectMethod(data_object, nullptr, graph_attr::method::kMember, std::size(names), names));
  if (id_name != nullptr) {
    const std::size_t id = static_cast<std::size_t>(
        std::find_if(graph_data.variables.begin(), graph_data.variables.end(),
                     [](const GraphVariableEntry& e) { return e.id_role != 0; }) -
        graph_data.variables.begin());
    DescribeRole(data_object,
                 std::string_view(graph_data.variables[id].name,
                                  static_cast<std::size_t>(graph_data.variables[id].name_length)),
                 id_format, id_label, "Id");
  }
  for (const GraphVariableEntry& entry : graph_data.variables) {
    // An entry with both roles is described once, as the cross-section identifier, since that role
    // is tested first below.
    if (entry.cs_role == 0 && entry.ts_role == 0) continue;
    const std::string_view name(entry.name, static_cast<std::size_t>(entry.name_length));
    // The entry's own format comes first; without one the kind of cell decides between the numeric
    // and the character default.
    const char* format = entry.format != nullptr          ? entry.format
                         : entry.numeric_value != nullptr ? kNumericFormat
                                                          : kCharacterFormat;
    DescribeRole(data_object, name, format, HostOutputText(name), entry.cs_role != 0 ? "CSid" : "TSid");
  }
}

}  // namespace

int DefineGraphDataObject(GraphDataSet& graph_data, Findings& findings) {
  // The Id variable: the last entry with the role.
  void* id_name = nullptr;
  void* id_label = nullptr;
  std::string id_format = kNumericFormat;
  for (const GraphVariableEntry& entry : graph_data.variables) {
    if (entry.id_role == 0) continue;
    const std::string_view name(entry.name, static_cast<std::size_t>(entry.name_length));
    id_name = HostOutputText(name);
    id_label = entry.label_message ? CatalogueOutputText(*entry.label_message) : id_name;
    id_format = entry.format != nullptr ? entry.format : kNumericFormat;
  }

  if (graph_data.in_memory) {
    HandOverRows(graph_data, LastBlock::kYes);
  } else {
    // The writer is released before its data set is closed, and the set is closed before an object
    // is made to read it. Clearing both handles marks them as finished.
    HostWriterRelease(graph_data.writer);
    graph_data.writer = nullptr;
    HostDataSetClose(graph_data.data_set);
    graph_data.data_set = nullptr;
    graph_data.data_object = MakeDataObject(graph_data.manager);
  }
  void* data_object = graph_data.data_object;
  if (data_object != nullptr) DescribeDataObject(data_object, graph_data, id_name, id_label, id_format);

  const std::string label = "Output Object For " + graph_data.dependent_name;
  nuv::OutputAttribute bind[] = {
      ObjectOutAttribute(nuv::key::kPublishedObject),
      ObjectAttribute(nuv::key::kPublishedObject, data_object),
      TextValueAttribute(nuv::key::kTemplatePath, HostOutputText(kGraphDataTemplate)),
      IntAt12Attribute(graph_attr::key::kTemporary, graph_data.keep ? 0 : 1),
      TextValueAttribute(nuv::key::kLabel, HostOutputText(label)),
      graph_attr::HandleOutAddress(graph_attr::key::kDataHandleOut, &graph_data.data_handle),
  };
  // On success the host's published object is taken from the first item of the list, while the
  // data handle is stored straight into graph_data by the address given in the last item.
  if (Checked(CallObjectMethod(graph_data.manager, nullptr, nuv::method::kTableFromTemplate, std::size(bind),
                               bind)) >= 0) {
    graph_data.output_object = bind[0].object;
  }
  // The object is completed after its data, roles and template are in place, and before
  // publishing.
  if (data_object != nullptr) {
    Checked(CallObjectMethod(data_object, nullptr, graph_attr::method::kComplete, 0, nullptr));
  }
  if (graph_data.output_object != nullptr) {
    nuv::OutputAttribute publish[] = {ObjectAttribute(nuv::key::kPublishedObject, graph_data.output_object)};
    Checked(
        CallObjectMethod(graph_data.manager, nullptr, nuv::method::kPublish, std::size(publish), publish));
  }
  // The data object is given up here, but output_object and data_handle stay set for the drawing
  // calls until ReleaseGraphData.
  const std::int32_t released = data_object != nullptr ? ReleaseOutputObject(data_object) : 0;
  graph_data.data_object = nullptr;

  // Any nonzero status becomes a finding, positive ones included, unlike Checked, which reports
  // only negative ones.
  if (released != 0) {
    findings.Add(messages::kGraphDataNotReleased,
                 MessageText{static_cast<int>(graph_data.name.size()), graph_data.name.c_str()}, released);
  }
  return 0;
}

void ReleaseGraphData(GraphDataSet& graph_data) {
  // The manager may hand back one handle as both the output object and the
  // data handle: it is released once.
  void* const output_object = graph_data.output_object;
  void* const data_handle = graph_data.data_handle;
  // Both fields are cleared before the releases, so a second call finds nulls and does nothing.
  graph_data.output_object = nullptr;
  graph_data.data_handle = nullptr;
  if (output_object != nullptr) Checked(ReleaseOutputObject(output_object));
  if (data_handle != nullptr && data_handle != output_object) Checked(ReleaseOutputObject(data_handle));
}

}  // namespace kestrel

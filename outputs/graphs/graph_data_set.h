#pragma once
// The temporary data set the fit-diagnostics graphs draw from: made in the
// WORK library, filled one observation per input observation from the
// caller's value cells, then closed and wrapped in an output-delivery data
// object whose data handle the graphs refer to. The data set is deleted
// unless it is to be kept (DEBUG).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "interface/data_set.h"
#include "interface/output_delivery.h"
#include "module/host/catalogue_message.h"

namespace kestrel {

inline constexpr int kGraphNameCapacity = 32;

// One variable of the graph data set: numeric when it has a value address,
// else character when it has a character value address, else none (it keeps
// its place but defines no variable).
struct GraphVariableEntry {
  std::uint16_t name_capacity = 0;
  std::int16_t name_length = 0;  // negative: the name ends at a zero byte
  const char* name = nullptr;
  const double* numeric_value = nullptr;
  const char* format = nullptr;
  std::int32_t id_role = 0;
  std::int32_t cs_role = 0;
  std::int32_t ts_role = 0;
  std::optional<CatalogueMessage<>> label_message;  // for the Id variable: its label, none: its name
  const char* character_value = nullptr;            // 32 characters
  std::int32_t format_width = 0;
  std::int32_t format_decimals = 0;
};

struct GraphDataSet {
  std::int32_t number = 0;
  nuv::Handle data_set = nullptr;
  nuv::Handle writer = nullptr;
  void* data_object = nullptr;
  void* output_object = nullptr;
  std::string name;  // "WORK.TMP_PL<number>"
  std::string dependent_name;
  void* data_handle = nullptr;  // what the graphs refer to
  nuv::OutputManager* manager = nullptr;
  bool keep = false;
  std::vector<GraphVariableEntry> variables;  // names point into `names`
  std::vector<std::array<char, kGraphNameCapacity>> names;
  std::uint64_t observations = 0;
};

// Null when the name cannot be formed or the host refuses the data set
// (its reason is reported by the host; the caller reports 328/555).
std::unique_ptr<GraphDataSet> CreateGraphDataSet(std::span<const GraphVariableEntry> entries, int number,
                                                 bool keep, std::string_view dependent_name,
                                                 nuv::OutputManager* manager);
// Writes one observation from the current values of the entries' cells.
int WriteGraphObservation(GraphDataSet& graph_data);
// Closes the data set, makes and publishes its data object, and deletes the
// data set unless kept. A member that cannot be deleted is a warning: the
// graphs no longer need it and the step goes on.
int DefineGraphDataObject(GraphDataSet& graph_data);

}  // namespace kestrel

#pragma once
// The graph data the fit-diagnostics graphs draw from: one observation per
// input observation from the caller's value cells, wrapped in an
// output-delivery data object whose data handle the graphs refer to. When
// it is to be kept (DEBUG) it is the data set WORK.TMP_PL<number>, which the
// host reads back; otherwise no data set is written: the observations go to
// the data object in memory, a block of rows at a time.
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
#include "module/host/findings.h"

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

  // In memory (not kept): the numeric variables' cells and names, and the
  // rows gathered since the last block was handed over.
  bool in_memory = false;
  std::vector<const double*> block_cells;
  std::vector<std::string> block_names;
  std::vector<const char*> block_name_pointers;
  std::vector<double> block_values;
  // The rows the object is to get in all, told with the first block so
  // that the host sizes its columns once (0: not known).
  std::int64_t expected_rows = 0;
  bool first_block_given = false;
};

// Null when the name cannot be formed, the host refuses the data set (its
// reason is reported by the host) or, in memory, the data object cannot be
// made; the caller reports 328/555. `expected_rows` is how many
// observations the caller means to write (0 when it cannot tell); in memory
// the host sizes its columns from it, and more or fewer rows still go in.
std::unique_ptr<GraphDataSet> CreateGraphDataSet(std::span<const GraphVariableEntry> entries, int number,
                                                 bool keep, std::string_view dependent_name,
                                                 nuv::OutputManager* manager, std::int64_t expected_rows);
// Writes one observation from the current values of the entries' cells.
int WriteGraphObservation(GraphDataSet& graph_data);
// Completes and publishes the data object: a kept data set is closed and
// named by the object; in memory, the last rows are handed over. A data
// object the host would not release (328/8171) is added to `findings`.
int DefineGraphDataObject(GraphDataSet& graph_data, Findings& findings);
// Once the graphs are drawn: releases the handle they read the data
// through, so that the host can let the data go (a step with many BY groups
// would otherwise hold every group's). The handle is not used again.
void ReleaseGraphData(GraphDataSet& graph_data);

}  // namespace kestrel

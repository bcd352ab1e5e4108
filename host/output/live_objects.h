#pragma once
// The output objects the module holds while a step runs. What the module
// sees of one is its wire header (a pointer to the method table of its kind);
// behind it the host keeps the record it is building and the object's state.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "host/output/graphs/graph_templates.h"
#include "host/output/output_document.h"
#include "interface/output_delivery.h"

namespace nuvhost::ozr {

enum class ObjectKind { Session, Manager, Group, Data, Factoid, Equation, Bound, View };

struct LiveObject;

// What a handle points at: the method-table pointer the module reads first.
// Nothing else: a step with many BY groups keeps one shell per object it
// made, so the object behind a live handle is found in the host's table of
// live objects instead of through a pointer in every shell.
struct WireObject {
  nuv::OutputObjectHeader header;
};
static_assert(std::is_standard_layout_v<WireObject>);
static_assert(offsetof(WireObject, header) == 0);
static_assert(sizeof(WireObject) == sizeof(void*));

// How the host reads one column's cell when a row is added.
struct CellBinding {
  const void* address = nullptr;  // null: the column has no cell
  int type = 0;
  int length = -1;
};

class OutputContext;

struct LiveObject {
  WireObject* wire = nullptr;  // the handle's shell, which outlives the object
  std::uint64_t serial = 0;    // creation order within the step
  ObjectKind kind = ObjectKind::Data;
  OutputContext* context = nullptr;
  bool released = false;

  OutputItem item;  // the record being built (name, label, columns, rows, entries, ...)

  // Data objects: columns and rows.
  std::vector<CellBinding> cells;
  bool columns_ended = false;
  bool rows_ended = false;
  bool published = false;
  bool is_graph_data = false;  // described through methods 318, 346 and 323
  // Graph data: the observations of the data set behind it, read when it is
  // published (the module may delete the data set right after).
  std::shared_ptr<const graphs::GraphData> graph_rows;
  // Graph data given in memory block by block; published in place of the
  // data set's observations. Only the columns the templates read are kept:
  // the block's variables (every block names the same) and which of them
  // are kept, in the order of rows_in_memory's columns.
  std::shared_ptr<graphs::GraphData> rows_in_memory;
  std::vector<std::string> block_variables;
  std::vector<std::size_t> kept_block_variables;

  // Factoids and equations: delivered once, at their end or release.
  bool delivered = false;

  // Tables: the handles bound to this table; bound handles: the views made
  // over this handle. They point at it and are freed with it.
  std::vector<LiveObject*> bindings;

  // Bound handles: the table and the first row of this publication. Views:
  // the handle of the graph data they show.
  LiveObject* bound = nullptr;
  std::size_t first_row = 0;
  bool bound_published = false;

  void* handle() { return wire; }
};

// One output session (one HostOutputOpen): the step's document, the groups
// that are open and the BY values objects are stamped with.
class OutputContext {
 public:
  OutputContext(std::shared_ptr<OutputDocument> document, StepRecord* step)
      : document_(std::move(document)), step_(step) {}

  std::vector<std::string> GroupPath() const;
  std::vector<ByValue> CurrentBy() const;
  void OpenGroup(LiveObject* group) { open_groups_.push_back(group); }
  void CloseGroup(LiveObject* group);

  // Adds a finished item to the document and shows it in the listing.
  void Deliver(OutputItem item);
  const std::shared_ptr<OutputDocument>& document() const { return document_; }

 private:
  std::shared_ptr<OutputDocument> document_;
  StepRecord* step_;
  std::vector<LiveObject*> open_groups_;
};

}  // namespace nuvhost::ozr

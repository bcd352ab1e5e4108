/*
 * Builds one static method table per kind of output object and returns pointers to them. A table
 * sorts method numbers into bucket chains; each entry pairs the common handler Dispatch with a
 * data word that names the routine to run. A method call therefore enters Dispatch, which resolves
 * the handle, checks the attributes and calls the routine. Get-attributes and release have records
 * of their own and bypass Dispatch. Methods that a kind does not define are left to the shared
 * parent table.
 */
#include "host/output/method_tables.h"

#include <array>
#include <deque>
#include <initializer_list>
#include <utility>

#include "host/output/methods.h"
#include "host/output/output_services.h"
#include "host/output/status_text.h"

namespace nuvhost::ozr {

namespace {

// The data word of every entry: which routine serves the method.
struct MethodBinding {
  MethodRoutine routine;
};

// The one handler routine of all entries: finds the live object behind the
// handle, checks the attribute array and runs the entry's routine.
std::int32_t Dispatch(void* object, void* data_word, std::int64_t /*constant*/, std::int64_t count,
                      nuv::OutputAttribute* attributes) {
  // Valid only for entries made by MethodTable::Add, which puts the address of a MethodBinding in
  // the data word.
  const auto* binding = static_cast<const MethodBinding*>(data_word);
  OutputServices& services = OutputServices::Get();
  LiveObject* self = services.Resolve(object);
  if (self == nullptr) {
    // A handle's shell outlives its object, so a handle that no longer resolves can still be told
    // apart from a pointer that was never one.
    return services.IsReleasedHandle(object) ? ozr_status::kReleased : ozr_status::kBadObject;
  }
  if (self->released) return ozr_status::kReleased;
  AttributeReader reader(count, attributes, services.texts());
  if (reader.status() != 0) return reader.status();
  const std::int32_t status = binding->routine(*self, reader);
  // The routine's own status wins. The reader is asked again because reading an attribute inside
  // the routine can fail even though the routine returns 0.
  return status != 0 ? status : reader.status();
}

// The mask selects the low five bits, so there are 31 + 1 = 32 buckets; the mask must stay one
// less than a power of two.
constexpr std::size_t kBucketCount = kBucketMask + 1;

// One method table with its buckets, entries and handler records; the
// addresses stay fixed because the table lives in a static and never moves.
class MethodTable {
 public:
  // The table points into this same object, at its buckets and its two fixed records. A null
  // parent ends the lookup chain, as for the shared table.
  MethodTable(const nuv::ObjectMethodTable* parent,
              std::initializer_list<std::pair<int, MethodRoutine>> methods) {
    get_attributes_.routine = &GetAttributes;
    get_attributes_.constant = static_cast<std::int32_t>(nuv::kFixedOperationGetAttributes);
    release_.routine = &ReleaseObject;
    release_.constant = static_cast<std::int32_t>(nuv::kFixedOperationRelease);
    table_.parent = parent;
    table_.buckets = buckets_.data();
    table_.get_attributes = &get_attributes_;
    table_.release = &release_;
    table_.bucket_mask = kBucketMask;
    for (const auto& [number, routine] : methods) Add(number, routine);
  }
  // A copy would keep pointing at the buckets and handler records of the object it was copied
  // from.
  MethodTable(const MethodTable&) = delete;
  MethodTable& operator=(const MethodTable&) = delete;

  const nuv::ObjectMethodTable* table() const { return &table_; }

 private:
  // New entries go to the end of their bucket's chain.
  void Add(int number, MethodRoutine routine) {
    // Entries hold addresses of elements in these containers. A deque leaves its elements in place
    // on push_back, where a growing vector would move them and leave the pointers dangling.
    bindings_.push_back(MethodBinding{routine});
    handlers_.push_back(nuv::MethodHandlerRecord{&Dispatch, {}, number, 0});
    entries_.push_back(nuv::ObjectMethodEntry{nullptr, &bindings_.back(), &handlers_.back(), number, 0});
    // Numbers with equal low bits share a chain: 147 and 435 both give 19, so in the manager's
    // table the entry for 435 hangs behind the one for 147.
    nuv::ObjectMethodEntry** link = &buckets_[static_cast<std::size_t>(number & kBucketMask)];
    while (*link != nullptr) link = &(*link)->next;
    *link = &entries_.back();
  }

  nuv::ObjectMethodTable table_{};
  std::array<nuv::ObjectMethodEntry*, kBucketCount> buckets_{};
  std::deque<nuv::ObjectMethodEntry> entries_;
  std::deque<MethodBinding> bindings_;
  std::deque<nuv::MethodHandlerRecord> handlers_;
  nuv::MethodHandlerRecord get_attributes_{};
  nuv::MethodHandlerRecord release_{};
};

namespace m = nuv::method;
constexpr int kCreate = m::kCreateObject;

// The shared table must stay the first member: members are constructed in declaration order, and
// the others take its address as their parent.
struct Tables {
  // Methods any object takes; the kinds' own tables shadow some of them.
  MethodTable shared{nullptr,
                     {{kCreate, &RefuseCreate},
                      {m::kTemplateVariable, &TemplateVariable},
                      {m::kNote, &Note},
                      {m::kTableExtra, &AcceptAndIgnore},
                      {m::kManagerSync, &AcceptAndIgnore},
                      {m::kDrawGraph, &DataView},
                      {m::kGraphDynamics, &Graph}}};
  MethodTable session{shared.table(), {{kCreate, &CreateObject}}};
  MethodTable manager{shared.table(),
                      {{kCreate, &CreateObject},
                       {m::kManagerSync, &NewPage},
                       {m::kOpenGroup, &OpenGroup},
                       {m::kMatrixBlock, &Matrix},
                       {m::kTableFromTemplate, &BindTemplate},
                       {m::kPublish, &Publish},
                       {m::kManagerProcedureTitle, &ProcedureTitle}}};
  // With no entries of its own, a group answers through the shared table, which includes refusing
  // to create objects.
  MethodTable group{shared.table(), {}};
  MethodTable data{shared.table(),
                   {{m::kDefineColumn, &DefineColumn},
                    {m::kEndColumns, &EndColumns},
                    {m::kNextRow, &NextRow},
                    {m::kEndRows, &EndRows},
                    // Graph data: 318 names the member behind the data, 346
                    // gives a variable its role, 323 completes the object.
                    {318, &GraphDataMember},
                    {346, &GraphDataVariable},
                    {323, &GraphDataEnd},
                    {m::kGraphDataInMemory, &GraphDataInMemory}}};
  MethodTable factoid{shared.table(), {{m::kLabelValue, &AddFactoidEntry}, {m::kEndRows, &EndFactoid}}};
  // Here kTableExtra begins an equation instead of being ignored, while the end is handled by the
  // same routine as a factoid's.
  MethodTable equation{
      shared.table(),
      {{m::kTableExtra, &StartEquation}, {m::kLabelValue, &AddEquationTerm}, {m::kEndRows, &EndFactoid}}};
  MethodTable plain{shared.table(), {}};
};

const Tables& AllTables() {
  // Built on the first call and kept in place for the rest of the run, so table pointers already
  // given out stay valid.
  static const Tables tables;
  return tables;
}

}  // namespace

const nuv::ObjectMethodTable* SharedMethodTable() { return AllTables().shared.table(); }

const nuv::ObjectMethodTable* MethodTableFor(ObjectKind kind) {
  const Tables& t = AllTables();
  switch (kind) {
    case ObjectKind::Session:
      return t.session.table();
    case ObjectKind::Manager:
      return t.manager.table();
    case ObjectKind::Group:
      return t.group.table();
    case ObjectKind::Data:
      return t.data.table();
    case ObjectKind::Factoid:
      return t.factoid.table();
    case ObjectKind::Equation:
      return t.equation.table();
    case ObjectKind::Bound:
    case ObjectKind::View:
      return t.plain.table();
  }
  // Reached only for a value outside the enumeration, since the switch covers each named kind.
  return t.plain.table();
}

}  // namespace nuvhost::ozr

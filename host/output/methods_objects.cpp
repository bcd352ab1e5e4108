// Creating objects and groups, notes, template variables, graphs and the
// fixed get-attributes and release operations.
#include <string>

#include "host/core/listing.h"
#include "host/output/graphs/graph_templates.h"
#include "host/output/graphs/svg_writer.h"
#include "host/output/methods.h"
#include "host/output/output_services.h"
#include "host/output/status_text.h"

namespace nuvhost::ozr {

namespace {

namespace key = attr_key;

constexpr const char* kObjectClass = "ozr";
// System option that switches the manager's graphics setting (key 1334) on.
constexpr const char* kGraphicsOption = "OZRGRAPHICS";

// Ties the kind text of a create call to the live object's kind and its item's kind. Groups and
// views are not listed because OpenGroup and DataView make them.
struct KindName {
  const char* text;
  ObjectKind kind;
  OutputKind item_kind;
};
constexpr KindName kCreatableKinds[] = {
    {"manager", ObjectKind::Manager, OutputKind::Table},
    {"data", ObjectKind::Data, OutputKind::Table},
    {"factoid", ObjectKind::Factoid, OutputKind::Factoid},
    {"equation", ObjectKind::Equation, OutputKind::Equation},
};

// Writes a made object into an object-out attribute (types 12 and 17 both
// carry it in the value word).
bool ReturnObject(nuv::OutputAttribute* out, LiveObject* object) {
  // Returns false without writing when there is no slot or its type cannot carry a handle.
  // CreateObject and OpenGroup test this before making an object, so they need not look at the
  // result.
  if (out == nullptr) return false;
  if (out->type != attr_type::kObject && out->type != attr_type::kPointer) return false;
  out->object = object->handle();
  return true;
}

// Gives 1 only for the option values 1, ON and YES, in upper or lower case. Another value, an
// unset option or the lack of a current session gives 0.
std::int32_t GraphicsSetting() {
  if (!Session::HasCurrent()) return 0;
  const auto value = Session::Current().Option(kGraphicsOption);
  if (!value) return 0;
  const std::string upper = ToUpper(*value);
  return (upper == "1" || upper == "ON" || upper == "YES") ? 1 : 0;
}

// The graph's dynamic variables as the templates read them: numbers (an
// integer as its double) and texts; a missing or empty cell is neither.
graphs::GraphVariables GraphVariablesOf(const std::vector<std::pair<std::string, OutputCell>>& cells) {
  graphs::GraphVariables variables;
  variables.reserve(cells.size());
  for (const auto& [name, cell] : cells) {
    graphs::GraphVariable& variable = variables.emplace_back();
    variable.name = name;
    if (cell.kind == CellKind::Number) variable.number = cell.number;
    if (cell.kind == CellKind::Integer) variable.number = static_cast<double>(cell.integer);
    if (cell.kind == CellKind::Text) variable.text = cell.text;
  }
  return variables;
}

}  // namespace

// Walks the attributes in order and remembers the latest name until a value uses it up. A value
// without a waiting name is skipped, and a second name in a row replaces the first: name A, value
// 1, name B, name C, value 2 gives A = 1 and C = 2. Callers check the reader's status afterwards,
// since failed reads are not reported here.
void ReadNamedValues(AttributeReader& attributes, std::vector<std::pair<std::string, OutputCell>>& into) {
  const nuv::OutputAttribute* pending_name = nullptr;
  for (const nuv::OutputAttribute& item : attributes.items()) {
    if (item.key == key::kVariableName) {
      pending_name = &item;
    } else if (item.key == key::kValueB && pending_name != nullptr) {
      std::string name = attributes.TextOf(*pending_name).text;
      OutputCell value = attributes.ValueOf(item);
      bool replaced = false;
      for (auto& [existing, existing_value] : into) {
        if (existing == name) {
          // Copied, not moved, because the loop goes on and the value is looked at again after it.
          existing_value = value;
          replaced = true;
        }
      }
      if (!replaced) into.emplace_back(std::move(name), std::move(value));
      pending_name = nullptr;
    }
  }
}

namespace {

// Stamps an item with the open groups and the current BY values. The path holds groups only, so a
// caller whose item has a name appends it; without a session both stay empty.
OutputItem NewItemHere(const LiveObject& self, OutputKind kind) {
  OutputItem item;
  item.kind = kind;
  if (self.context != nullptr) {
    item.path = self.context->GroupPath();
    item.by = self.context->CurrentBy();
  }
  return item;
}

}  // namespace

// Makes a manager, data, factoid or equation object and returns its handle in the caller's
// attribute. The checks all come before NewObject, so a refused call leaves no object behind.
std::int32_t CreateObject(LiveObject& self, AttributeReader& attributes) {
  const auto object_class = attributes.Text(key::kClass);
  const auto kind_text = attributes.Text(key::kKind);
  nuv::OutputAttribute* out = attributes.Find(key::kObjectOut);
  const auto name = attributes.Text(key::kName);
  const auto label = attributes.Text(key::kLabel);
  const auto template_path = attributes.Text(key::kTemplatePath);
  const auto heading = attributes.Text(key::kHeading);
  if (attributes.status() != 0) return attributes.status();
  if (!object_class || object_class->text != kObjectClass || !kind_text) {
    return ozr_status::kUnknownClass;
  }
  const KindName* kind = nullptr;
  for (const KindName& candidate : kCreatableKinds) {
    // The comparison is exact, so the kind must come in lower case.
    if (kind_text->text == candidate.text) kind = &candidate;
  }
  if (kind == nullptr) return ozr_status::kUnknownClass;
  // The slot is tested here because after NewObject a failure would leave an object whose handle
  // the module never received.
  if (out == nullptr || (out->type != attr_type::kObject && out->type != attr_type::kPointer)) {
    return ozr_status::kMissingOutSlot;
  }
  LiveObject* object = OutputServices::Get().NewObject(kind->kind, self.context);
  object->item.kind = kind->item_kind;
  if (name) object->item.name = name->text;
  if (label) object->item.label = *label;
  if (template_path) object->item.template_path = template_path->text;
  if (heading) object->item.heading = *heading;
  // The BY values are those of the moment of creation; content added later does not update this
  // stamp by itself.
  if (self.context != nullptr) object->item.by = self.context->CurrentBy();
  ReturnObject(out, object);
  return 0;
}

// Sits in the shared table, where the session's and the manager's own create entries shadow it.
std::int32_t RefuseCreate(LiveObject&, AttributeReader&) { return ozr_status::kNotCreator; }

// Reports success without reading the attributes, so the module can go on as if the request had
// been carried out.
std::int32_t AcceptAndIgnore(LiveObject&, AttributeReader&) { return 0; }

std::int32_t NewPage(LiveObject&, AttributeReader&) {
  Listing().NewPage();
  return 0;
}

// Makes a group and puts it last among the open groups. Items stamped from then on carry its name
// in their path, until ReleaseObject closes the group.
std::int32_t OpenGroup(LiveObject& self, AttributeReader& attributes) {
  nuv::OutputAttribute* out = attributes.Find(key::kObjectOut);
  const auto name = attributes.Text(key::kName);
  const auto label = attributes.Text(key::kLabel);
  if (attributes.status() != 0) return attributes.status();
  if (out == nullptr || (out->type != attr_type::kObject && out->type != attr_type::kPointer)) {
    return ozr_status::kMissingOutSlot;
  }
  // Tested before NewObject, because a group without a session has no list of open groups to join.
  if (self.context == nullptr) return ozr_status::kNoSession;
  LiveObject* group = OutputServices::Get().NewObject(ObjectKind::Group, self.context);
  if (name) group->item.name = name->text;
  if (label) group->item.label = *label;
  self.context->OpenGroup(group);
  ReturnObject(out, group);
  return 0;
}

std::int32_t ProcedureTitle(LiveObject& self, AttributeReader& attributes) {
  const auto text = attributes.Text(key::kNoteText);
  if (attributes.status() != 0) return attributes.status();
  // A title without text, or without a session, is passed over as success, whereas Note returns an
  // error in both cases.
  if (!text || self.context == nullptr) return 0;
  OutputItem item = NewItemHere(self, OutputKind::Title);
  // The title belongs to the step, not to a BY group: a procedure that reads
  // its groups ahead (KESTREL's levelization) would otherwise label it with
  // the last group read.
  item.by.clear();
  item.title = *text;
  self.context->Deliver(std::move(item));
  return 0;
}

// Delivers the note immediately, so it appears between the items delivered before and after it,
// with the current groups and BY values.
std::int32_t Note(LiveObject& self, AttributeReader& attributes) {
  const auto text = attributes.Text(key::kNoteText);
  if (attributes.status() != 0) return attributes.status();
  if (!text) return ozr_status::kBadAttributes;
  if (self.context == nullptr) return ozr_status::kNoSession;
  OutputItem item = NewItemHere(self, OutputKind::Note);
  item.title = *text;
  self.context->Deliver(std::move(item));
  return 0;
}

std::int32_t TemplateVariable(LiveObject& self, AttributeReader& attributes) {
  if (!attributes.Has(key::kVariableName)) return ozr_status::kBadAttributes;
  // The changes are made on a copy and stored only when the whole list has been read without
  // error; a failed call thus leaves the earlier variables untouched.
  std::vector<std::pair<std::string, OutputCell>> values = self.item.variables;
  ReadNamedValues(attributes, values);
  if (attributes.status() != 0) return attributes.status();
  self.item.variables = std::move(values);
  return 0;
}

namespace {

// The graph data object behind a data handle or a view of it.
const LiveObject* GraphDataBehind(void* handle) {
  const LiveObject* object = OutputServices::Get().Resolve(handle);
  for (int depth = 0; object != nullptr && depth < 3; ++depth) {
    if (object->kind == ObjectKind::Data) return object->is_graph_data ? object : nullptr;
    object = object->bound;
  }
  return nullptr;
}

// The first handle of a handle list (type 27: count at byte 10, array at byte 16).
void* FirstListedHandle(const nuv::OutputAttribute* list) {
  // For this attribute type the text length is the number of handles and the text pointer is the
  // address of their array. An empty list or a null array gives null.
  if (list == nullptr || list->type != attr_type::kHandleList || list->packed.text_length == 0 ||
      list->text == nullptr) {
    return nullptr;
  }
  // Handles after the first are not looked at.
  return *reinterpret_cast<void* const*>(list->text);
}

}  // namespace

std::int32_t DataView(LiveObject& self, AttributeReader& attributes) {
  nuv::OutputAttribute* out = attributes.Find(key::kViewOut);
  if (attributes.status() != 0) return attributes.status();
  // Without a slot for the view there is nothing to return, so the call succeeds and makes no
  // object.
  if (out == nullptr) return 0;
  LiveObject* view = OutputServices::Get().NewObject(ObjectKind::View, self.context);
  // A view shows graph data only. It is freed with the handle it was made
  // over, so its link cannot dangle.
  void* listed = FirstListedHandle(attributes.Find(key::kGraphData));
  // When the listed handle does not lead to graph data, the view is still made and returned, but
  // it stays unbound and a graph drawn from it has no rows.
  if (GraphDataBehind(listed) != nullptr) {
    LiveObject* over = OutputServices::Get().Resolve(listed);
    view->bound = over;
    over->bindings.push_back(view);
  }
  if (!ReturnObject(out, view)) return ozr_status::kBadAttributes;
  return 0;
}

// Draws the graph during the call and delivers the finished figure together with its SVG text. The
// template sees the variables given here and the rows held by the data object, so that data must
// have its rows by now; without them the template is drawn with none.
std::int32_t Graph(LiveObject& self, AttributeReader& attributes) {
  OutputItem item = NewItemHere(self, OutputKind::Graph);
  if (auto name = attributes.Text(key::kName)) item.name = name->text;
  if (auto label = attributes.Text(key::kLabel)) item.label = *label;
  if (auto second = attributes.Text(key::kSecondLabel)) item.heading = *second;
  if (auto path = attributes.Text(key::kTemplatePath)) item.template_path = path->text;
  ReadNamedValues(attributes, item.variables);
  if (attributes.status() != 0) return attributes.status();
  if (self.context == nullptr) return ozr_status::kNoSession;
  void* data_handle = FirstListedHandle(attributes.Find(key::kGraphData));
  // A handle in the graph data list takes precedence; the view attribute is used only when the
  // list yields nothing.
  if (data_handle == nullptr) {
    if (auto view = attributes.Pointer(key::kDataView)) data_handle = *view;
  }
  const LiveObject* data = GraphDataBehind(data_handle);
  // Being a constant object of the same type as the stored rows, it lets the choice below yield a
  // reference, so large data is not copied.
  static const graphs::GraphData kNoRows;
  auto figure = std::make_shared<graphs::GraphFigure>(
      graphs::DrawGraphTemplate(item.template_path, GraphVariablesOf(item.variables),
                                data != nullptr && data->graph_rows ? *data->graph_rows : kNoRows));
  // The title is settled before rendering because the SVG is produced from the figure. The label
  // comes first, then the object's name.
  if (figure->title.empty()) figure->title = !item.label.text.empty() ? item.label.text : item.name;
  // Rendering has to come before the figure is moved into the item on the next line.
  item.svg = std::make_shared<const std::string>(graphs::RenderSvg(*figure));
  item.figure = std::move(figure);
  // Added once the name is known; NewItemHere put only the open groups in the path.
  item.path.push_back(item.name);
  self.context->Deliver(std::move(item));
  return 0;
}

// The module reaches this through the table's fixed record and not through Dispatch, so the handle
// and the attribute array are checked here again.
std::int32_t GetAttributes(void* object, void* /*data*/, std::int64_t /*operation*/, std::int64_t count,
                           nuv::OutputAttribute* attributes) {
  OutputServices& services = OutputServices::Get();
  if (services.Resolve(object) == nullptr) {
    return services.IsReleasedHandle(object) ? ozr_status::kReleased : ozr_status::kBadObject;
  }
  AttributeReader reader(count, attributes, services.texts());
  if (reader.status() != 0) return reader.status();
  for (nuv::OutputAttribute& item : reader.items()) {
    if (item.key != key::kPlotSetting) continue;  // settings the host does not keep are left alone
    // The answer goes back in the attribute itself, in whichever of the two integer fields its
    // type names; another type is an error.
    if (item.type == attr_type::kIntAt12) {
      item.packed.int_at12 = GraphicsSetting();
    } else if (item.type == attr_type::kInt) {
      item.int_value = GraphicsSetting();
    } else {
      return ozr_status::kBadAttributes;
    }
  }
  return 0;
}

// Finishes an object and frees it. Being a fixed operation, it does its own handle checks, and a
// second release of the same handle is answered with kReleased.
std::int32_t ReleaseObject(void* object, void* /*data*/, std::int64_t /*operation*/, std::int64_t /*count*/,
                           nuv::OutputAttribute* /*attributes*/) {
  OutputServices& services = OutputServices::Get();
  LiveObject* self = services.Resolve(object);
  if (self == nullptr) {
    return services.IsReleasedHandle(object) ? ozr_status::kReleased : ozr_status::kBadObject;
  }
  if (self->released) return ozr_status::kReleased;
  if (self->kind == ObjectKind::Group && self->context != nullptr) {
    // The context holds plain pointers to its open groups, so the group must leave that list
    // before it is freed. It is removed wherever it stands, so groups need not be released
    // innermost first.
    self->context->CloseGroup(self);
  } else {
    // Must run while the object still exists, since what it has gathered so far is delivered from
    // its item.
    OutputServices::DeliverUnfinished(*self);
  }
  self->released = true;
  // The object must not be touched after this call; only the handle's shell remains, for later
  // calls to recognise.
  services.FreeReleased(*self);
  return 0;
}

}  // namespace nuvhost::ozr

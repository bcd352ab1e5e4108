/*
 * Lets design code run with no real host: a test fills an in-memory table, and the services
 * installed in the host's registry answer from it. Those services are plain functions with no
 * argument for the table, so they reach it through one shared pointer that the test fixture sets
 * before a test and clears after it. A step links a PROC and a MODEL statement to a fresh parse
 * state, runs effect lists through the effect actions and reads the resulting lists back from the
 * option slots. A model builds on such a step to resolve effects and levelize them over the
 * table's rows.
 */
#pragma once
// A small stand-in data set and statement parser for the design tests: the
// host's variable and parser services are replaced by routines over an
// in-memory table, and a tiny grammar driver issues the effect actions the
// KESTREL grammar issues for an effect list.
#include <gtest/gtest.h>

#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "design/design_context.h"
#include "design/design_description.h"
#include "design/effect_actions.h"
#include "design/effect_node.h"
#include "host/datasets/format_services.h"
#include "interface/design_slots.h"
#include "interface/missing_values.h"
#include "interface/parser_slots.h"
#include "tests/support/test_host.h"

namespace design_test {

struct Variable {
  std::string name;
  bool character = false;
  int length = 8;
  std::string format;  // "BEST", "" (w.d) or "$"; empty with width 0: none
  int format_width = 0;
  int format_decimals = 0;
};

using Value = std::variant<double, std::string>;

struct FakeDataSet {
  std::vector<Variable> variables;
  std::deque<nuv::VariableAttributes> attributes;  // stable addresses
  std::vector<std::vector<Value>> rows;            // one value per variable
  int current = -1;

  // Variable numbers start at 1, which leaves 0 free to mean "not found". Case is ignored and the
  // first match wins, so with variables y, x1, x2 the name "X1" gives 2.
  int Number(const std::string& name) const {
    for (std::size_t i = 0; i < variables.size(); ++i) {
      if (strcasecmp(variables[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i) + 1;
    }
    return 0;
  }
  // Run this after the last change to variables: each attribute record points into the name and
  // format strings held there, so adding or renaming a variable later leaves records stale until
  // the next call.
  void Build() {
    attributes.clear();
    for (std::size_t i = 0; i < variables.size(); ++i) {
      const Variable& v = variables[i];
      nuv::VariableAttributes a{};
      a.name = v.name.c_str();
      a.name_length = static_cast<std::uint16_t>(v.name.size());
      a.type = v.character ? nuv::kVariableCharacter : nuv::kVariableNumeric;
      // A numeric variable gets 8 bytes whatever its length field says; only character variables
      // use that field.
      a.length = v.character ? v.length : 8;
      a.raw_value_length = a.length;
      a.number = static_cast<std::int32_t>(i) + 1;
      a.format_name = v.format.c_str();
      a.format_name_length = static_cast<std::uint16_t>(v.format.size());
      a.format_width = static_cast<std::uint16_t>(v.format_width);
      a.format_decimals = static_cast<std::uint16_t>(v.format_decimals);
      attributes.push_back(a);
    }
  }
  // Takes the 1-based number that Number returns, so its "not found" 0 gives a null pointer here,
  // as does a number past the end.
  nuv::VariableAttributes* Attributes(int number) {
    return number >= 1 && number <= static_cast<int>(attributes.size())
               ? &attributes[static_cast<std::size_t>(number - 1)]
               : nullptr;
  }
};

// One pointer for the whole test program, since a static inside an inline function is shared by
// all files that include it. The services dereference it unchecked, so they may run only between
// SetUp and TearDown.
inline FakeDataSet*& Data() {
  static FakeDataSet* data = nullptr;
  return data;
}

// ---- stand-in host services ----
inline int FindVariable(nuv::Handle, const char* name, int length, std::int32_t* out, int) {
  *out = Data()->Number(std::string(name, static_cast<std::size_t>(length)));
  // The result 0 means found and 1 not found; in the second case the caller's number has already
  // been overwritten with 0.
  return *out != 0 ? 0 : 1;
}
inline int AttributesOf(nuv::Handle, int number, nuv::VariableAttributes** out) {
  *out = Data()->Attributes(number);
  return *out != nullptr ? 0 : 1;
}
inline void* ParseContext() { return nullptr; }
// The position lives in the node handed in, not in a parse context, so a null context is enough
// and stepping on from null stays null.
inline nuv::TokenNode* NextToken(void*, nuv::TokenNode* node, void*) {
  return node != nullptr ? node->next : nullptr;
}
// Nothing to undo: NextToken keeps no cursor, so a caller that holds the earlier node can simply
// step from it again.
inline int PushBack(void*, nuv::TokenNode*) { return 0; }
// Token text is counted, not terminated, so it is copied before strtod sees it. Text that is no
// number yields 0 and still reports success.
inline int NodeNumber(nuv::TokenNode* node, double* out, int) {
  *out = std::strtod(std::string(node->text, node->length).c_str(), nullptr);
  return 0;
}
// The buffer needs room for 32 bytes and gets no terminator; the length comes back as the result.
// A longer name is cut to 32 bytes and answered with -1.
inline int NodeName(nuv::TokenNode* node, char* buffer, int, int) {
  const int n = node->length > 32 ? 32 : node->length;
  std::memcpy(buffer, node->text, static_cast<std::size_t>(n));
  return node->length > 32 ? -1 : node->length;
}

// Variables selected by a name, range, prefix or keyword.
inline std::vector<std::int32_t> Select(const char* first, int first_length, const char* last,
                                        int last_length, int kind) {
  FakeDataSet& d = *Data();
  const std::string a = first != nullptr ? std::string(first, static_cast<std::size_t>(first_length)) : "";
  const std::string b = last != nullptr ? std::string(last, static_cast<std::size_t>(last_length)) : "";
  std::vector<std::int32_t> out;
  // Cuts a name into its stem and trailing number: "x12" gives "x" and 12, while "abc" gives "abc"
  // and -1.
  auto split = [](const std::string& s, std::string& stem, int& n) {
    std::size_t k = s.size();
    while (k > 0 && std::isdigit(static_cast<unsigned char>(s[k - 1]))) --k;
    stem = s.substr(0, k);
    n = k < s.size() ? std::atoi(s.c_str() + k) : -1;
  };
  switch (kind) {
    case nuv::variable_list::kRange: {
      std::string s1, s2;
      int n1 = 0, n2 = 0;
      split(a, s1, n1);
      split(b, s2, n2);
      // Counts through the numbers and keeps the names that exist, so x1-x3 over a table without
      // x2 gives x1 and x3, wherever they stand in the table.
      for (int i = n1; i <= n2; ++i) {
        if (int v = d.Number(s1 + std::to_string(i))) out.push_back(v);
      }
      break;
    }
    case nuv::variable_list::kRangeInOrder:
    case nuv::variable_list::kNumericRange:
    case nuv::variable_list::kCharacterRange:
      // Goes by position in the table, not by name. An unknown first name gives 0 and ends the
      // loop at once; an unknown last name, or one that stands before the first, selects nothing.
      for (int v = d.Number(a); v != 0 && v <= d.Number(b); ++v) {
        const bool character = d.variables[static_cast<std::size_t>(v - 1)].character;
        if ((kind == nuv::variable_list::kNumericRange && character) ||
            (kind == nuv::variable_list::kCharacterRange && !character)) {
          continue;
        }
        out.push_back(v);
      }
      break;
    case nuv::variable_list::kPrefix:
      for (std::size_t i = 0; i < d.variables.size(); ++i) {
        if (strncasecmp(d.variables[i].name.c_str(), a.c_str(), a.size()) == 0)
          out.push_back(static_cast<int>(i) + 1);
      }
      break;
    case nuv::variable_list::kAllNumeric:
    case nuv::variable_list::kAllCharacter:
      for (std::size_t i = 0; i < d.variables.size(); ++i) {
        // Comparing two flags lets one loop serve both keywords: for kAllNumeric the right side is
        // false, so the variables that are not character are taken.
        if (d.variables[i].character == (kind == nuv::variable_list::kAllCharacter))
          out.push_back(static_cast<int>(i) + 1);
      }
      break;
    default:
      if (int v = d.Number(a)) out.push_back(v);
      break;
  }
  return out;
}
// Makes the same selection as FillList, so a caller can size its list with this count and then
// have exactly that many numbers filled in.
inline int CountList(nuv::Handle, void*, int, int, const char* first, int fl, const char* last, int ll,
                     int kind) {
  return static_cast<int>(Select(first, fl, last, ll, kind).size());
}
inline int FillList(void*, nuv::Handle, int, const char* first, int fl, const char* last, int ll,
                    void* list_area, int, int kind, int count) {
  auto* list = static_cast<nuv::GrowableList*>(list_area);
  const auto numbers = Select(first, fl, last, ll, kind);
  // Writes from the first item on and never grows the list, so items must already have room for
  // count numbers.
  for (int i = 0; i < count && i < static_cast<int>(numbers.size()); ++i) {
    static_cast<std::int32_t*>(list->items)[i] = numbers[static_cast<std::size_t>(i)];
  }
  list->count = count;
  return 0;
}
// Reserves one item and returns its index; the caller writes the value. Capacity counts items, not
// bytes, and goes 0, 8, 16, 32. Growing may move the storage, so read list->items again after each
// call.
inline int AddItem(void* list_area, int size) {
  auto* list = static_cast<nuv::GrowableList*>(list_area);
  if (list->count >= list->capacity) {
    list->capacity = list->capacity == 0 ? 8 : 2 * list->capacity;
    list->items = std::realloc(list->items, static_cast<std::size_t>(list->capacity * size));
  }
  return list->count++;
}

// One step's statements: the PROC statement (variable lists, DATA=) and
// one MODEL statement being parsed.
struct Step {
  // The statements keep raw pointers to these two arrays, and the context points at proc, so once
  // Begin has run neither vector may be resized nor the Step copied or moved.
  std::vector<nuv::OptionSlot> proc_slots = std::vector<nuv::OptionSlot>(50);
  std::vector<nuv::OptionSlot> model_slots = std::vector<nuv::OptionSlot>(20);
  nuv::ParsedStatement proc{};
  nuv::ParsedStatement model{};
  nuv::ProcedureContext context{};
  kestrel::EffectParseState* state = nullptr;
  std::vector<std::unique_ptr<nuv::TokenNode>> tokens;
  std::vector<std::string> texts;
  // What the effect actions found, every Parse's in order.
  kestrel::Findings parse_findings;

  // The list storage comes from AddItem's realloc and the state from calloc, hence free rather
  // than delete. A Step that never began has a null state, which free accepts.
  ~Step() {
    std::free(proc_slots[kestrel::kContinuousListSlot].items);
    std::free(proc_slots[kestrel::kClassListSlot].items);
    std::free(state);
  }
  // Call once per Step, before Parse and with Data() set, because class names are turned into
  // variable numbers here.
  void Begin(const std::vector<std::string>& class_variables) {
    parse_findings.Clear();
    // Statement names are fixed-width fields padded with blanks, with no terminator: "KESTREL"
    // fills the first 7 bytes and blanks the rest.
    std::memset(proc.name, ' ', sizeof proc.name);
    std::memcpy(proc.name, "KESTREL", 7);
    std::memset(model.name, ' ', sizeof model.name);
    std::memcpy(model.name, "MODEL", 5);
    proc.slots = proc_slots.data();
    model.slots = model_slots.data();
    proc.next = &model;
    proc_slots[kestrel::kProcDataSetSlot].present = 1;
    proc_slots[kestrel::kProcDataSetSlot].data_set = Data();
    for (const std::string& name : class_variables) {
      auto* list = reinterpret_cast<nuv::GrowableList*>(&proc_slots[kestrel::kClassListSlot].list);
      // The item size 4 is that of the 32-bit variable number stored on the next line.
      const int at = AddItem(list, 4);
      static_cast<std::int32_t*>(list->items)[at] = Data()->Number(name);
      proc_slots[kestrel::kClassListSlot].present = 1;
    }
    context.statements = &proc;
    state = static_cast<kestrel::EffectParseState*>(std::calloc(1, sizeof(kestrel::EffectParseState)));
    state->name_limit = 32;
    state->default_kind = 1;
    // Each tail starts out addressing the head inside the same block, which the zeroes from calloc
    // would not give. The state must therefore stay at this address.
    state->pending_tail = &state->pending_head;
    state->chain_tail = &state->chain_head;
    state->not_first_state = 1;
    context.effect_list = state;
    kestrel::SetDefaultEffectAction(&context);
  }

  // Runs the effect actions of an effect list (blank-separated tokens).
  void Parse(const std::string& text);

  std::vector<std::string> EffectNames() const {
    std::vector<std::string> names;
    const auto* list = reinterpret_cast<const nuv::GrowableList*>(
        &model_slots[kestrel::kDefaultEffectListSlot].list);
    for (int i = 0; i < list->count; ++i) {
      const auto* node = static_cast<kestrel::EffectNode* const*>(list->items)[i];
      names.emplace_back(node->name, static_cast<std::size_t>(node->name_length));
    }
    return names;
  }
  // Names the variables in the order they entered the list. Items are 1-based variable numbers,
  // hence the subtraction.
  std::vector<std::string> ContinuousList() const {
    std::vector<std::string> names;
    const auto* list = reinterpret_cast<const nuv::GrowableList*>(
        &proc_slots[kestrel::kContinuousListSlot].list);
    for (int i = 0; i < list->count; ++i) {
      names.push_back(
          Data()->variables[static_cast<std::size_t>(static_cast<std::int32_t*>(list->items)[i] - 1)].name);
    }
    return names;
  }
  // A refused effect sets this code while ending stays 0; a failure such as a list that cannot
  // grow sets both.
  int status() const { return context.error_code; }
  // The first completion code an action handed back to end the step at once
  // (0 when none did).
  int ending = 0;
};

class DesignTest : public ::testing::Test {
 protected:
  // A derived fixture calls this first, then fills data and calls Build.
  void SetUp() override {
    Data() = &data;
    auto& registry = host.host->registry();
    registry.Install<nuv::svc::FindVariable>(&FindVariable);
    registry.Install<nuv::svc::VariableAttributesOf>(&AttributesOf);
    registry.Install<nuv::parser_svc::ParseContext>(&ParseContext);
    registry.Install<nuv::parser_svc::ParseNextToken>(&NextToken);
    registry.Install<nuv::parser_svc::ParsePushBack>(&PushBack);
    registry.Install<nuv::parser_svc::ParseNodeNumber>(&NodeNumber);
    registry.Install<nuv::parser_svc::ParseNodeName>(&NodeName);
    registry.Install<nuv::parser_svc::CountVariableList>(&CountList);
    registry.Install<nuv::parser_svc::FillVariableList>(&FillList);
    registry.Install<nuv::parser_svc::ListAddItem>(&AddItem);
    // Follows the last Install. A test that replaces a service afterwards fetches Root() and sets
    // it here again.
    host.host->host_object()->service_root = registry.Root();
  }
  void TearDown() override { Data() = nullptr; }

  testing_support::TestHost host;
  // Refers into host, so host has to be declared before it.
  nuvhost::Session& session = host.session;
  FakeDataSet data;
};

// ---- rows through the context's own row routines ----
// The fake data set serves the rows; formatted CLASS values come from the
// host's formats.
int StartFakeRows(kestrel::DesignContext* context);
// A nonzero result means a row is ready; 0 ends the pass, and start_rows begins another.
int NextFakeRow(kestrel::DesignContext* context);
int FetchFakeRow(kestrel::DesignContext* context, const char* letters, const kestrel::FetchTargets* targets);

// A levelized design of a parsed MODEL statement over the fake data set.
struct Model {
  Step step;
  kestrel::DesignDescription design{};
  kestrel::ModelDataSource source{};
  kestrel::DesignContext context{};
  kestrel::ResponseRecord response{};
  nuv::HostPool* pool = nullptr;
  int resolve_status = 0;               // what ResolveModelEffects returned
  kestrel::Findings resolve_findings;   // and what it found
  kestrel::Findings levelize_findings;  // what Levelize found

  // Resolves the effects; `response` names the response variable.
  void Resolve(const std::vector<std::string>& classes, const std::string& effects,
               const std::string& response_name);
  // Needs Resolve first and returns 0 on success, otherwise a code such as the one for a character
  // response. After ReleaseDesign the row routines must be put back in the context before it is
  // called again.
  int Levelize();
  ~Model();
};

}  // namespace design_test

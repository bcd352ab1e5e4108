/*
 * Builds the RESTRICT and TEST hypotheses of a model from the grammar actions the host's parser
 * fires. HandleRestrictionAction subtracts the set's action base and passes the action to the code
 * for items, parts, operators, names or numbers. These share a cursor in the set: an item action
 * opens an item, a part action opens a term list on one side of it, and names, numbers and signs
 * then fill current_terms. An end action raises the item count, which keeps the statement's items.
 * Names and numbers go through one hash table, so repeated mentions share an entry.
 */
#include "procedure/statements/restriction_set.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "interface/missing_values.h"
#include "interface/parser_slots.h"
#include "kernels/text_routines.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/kernel.h"
#include "module/host/memory.h"
#include "module/host/messages.h"
#include "module/host/parser.h"
#include "procedure/statements/procedure_context.h"
#include "tables/input_variable_label.h"

namespace kestrel {

namespace {

constexpr std::int64_t kSetBlockFlags = 0x2002;
constexpr int kItemReallocFlags = 4098;
constexpr int kFirstItemCapacity = 4;
constexpr int kLastRestrictionKind = 47;
constexpr int kLongestName = 256;
constexpr completion::Code kNoEntryStatus = completion::kRejectedStatement;
// Width of the parser's label field, which is blank-padded and read by length, not up to a NUL.
constexpr std::size_t kLabelField = 8;

// Action kinds relative to the set's base.
namespace act {
constexpr int kItem = 41;
constexpr int kEnd = 42;
constexpr int kName = 43;
constexpr int kNumber = 44;
constexpr int kOperator = 45;
constexpr int kPart = 46;
}  // namespace act

// Zero-filled memory or the end of the step: callers use the result unchecked, so they rely on
// EndStep not returning.
void* SetBlock(nuv::HostPool* pool, std::int64_t size) {
  void* block = AllocateHostBlock(pool, size, kSetBlockFlags);
  if (block == nullptr) EndStep(completion::kOutOfMemory);
  std::memset(block, 0, static_cast<std::size_t>(size));
  return block;
}

RestrictionText MakeText(nuv::HostPool* pool, std::string_view text) {
  RestrictionText result{};
  auto* copy = static_cast<char*>(SetBlock(pool, static_cast<std::int64_t>(text.size()) + 1));
  std::memcpy(copy, text.data(), text.size());
  // The capacity counts the trailing NUL that the zeroed block supplies, the length does not. Both
  // are held to 65535 because the fields are 16 bits wide.
  result.capacity = static_cast<std::uint16_t>(std::min<std::size_t>(text.size() + 1, 65535));
  result.length = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 65535));
  result.text = copy;
  return result;
}

// A quoted label: a buffer already long enough is blank-filled and reused,
// else one of exactly the label's length is taken from the host's pool.
void SetQuotedLabel(RestrictionText& field, const char* text, int length) {
  if (field.text == nullptr || field.capacity < length) {
    auto* buffer = static_cast<char*>(SetBlock(Host()->default_pool, length + 1));
    field.text = buffer;
    // Unlike MakeText, the capacity here leaves out the extra NUL byte, so the blank fill of a
    // later reuse stops short of it.
    field.capacity = static_cast<std::uint16_t>(length);
  } else {
    std::memset(field.text, ' ', field.capacity);
  }
  std::memcpy(field.text, text, static_cast<std::size_t>(length));
  field.length = static_cast<std::uint16_t>(length);
}

// FNV-1a over the upper-cased bytes, reduced to one of the 101 buckets. Callers must pass
// upper-cased text, or spellings that differ in case would land in different chains.
std::size_t BucketOf(const char* upper, int length) {
  std::uint32_t hash = 2166136261u;
  for (int i = 0; i < length; ++i) {
    hash ^= static_cast<std::uint8_t>(upper[i]);
    hash *= 16777619u;
  }
  return hash % kParameterBuckets;
}

// The name upper-cased into the set's scratch buffer.
void UpperIntoScratch(RestrictionSet* set, const char* text, int length) {
  // The scratch buffer holds 256 characters and its length is not checked here; callers cut names
  // to kLongestName first. The next call overwrites it.
  nuv::HostObject* host = Host();
  if (host->national_language != nullptr && host->national_language->collation != nullptr) {
    HostUpcase(text, length, set->name_scratch);
    return;
  }
  for (int i = 0; i < length; ++i) {
    set->name_scratch[i] = static_cast<char>(host->upcase_table[static_cast<unsigned char>(text[i])]);
  }
}

RestrictionSet* CurrentSet() {
  nuv::ProcedureContext* context = CurrentProcedureContext();
  return context == nullptr ? nullptr : static_cast<RestrictionSet*>(context->restriction_set);
}

RestrictionTerm* NewTerm(RestrictionSet* set) {
  return static_cast<RestrictionTerm*>(SetBlock(set->allocator, sizeof(RestrictionTerm)));
}

RestrictionItem* NewChainedItem(RestrictionSet* set) {
  return static_cast<RestrictionItem*>(SetBlock(set->allocator, sizeof(RestrictionItem)));
}

// Appends a zero-filled item to one of the set's arrays; returns its index.
int AppendItem(RestrictionSet* set, RestrictionItem*& items, std::int32_t used, std::int32_t& capacity) {
  // Capacity goes 0, 4, 8, 16. Growing may move the array, so pointers to its items must be
  // fetched again afterwards; the cursors current_restrict and current_test are indexes for that
  // reason.
  if (used >= capacity) {
    const int grown = capacity == 0 ? kFirstItemCapacity : 2 * capacity;
    const auto old_bytes = static_cast<std::int64_t>(sizeof(RestrictionItem)) * capacity;
    const auto new_bytes = static_cast<std::int64_t>(sizeof(RestrictionItem)) * grown;
    void* block = items == nullptr
                      ? AllocateHostBlock(set->allocator, new_bytes, kSetBlockFlags)
                      : HostPoolRealloc(set->allocator, items, old_bytes, new_bytes, kItemReallocFlags);
    if (block == nullptr) EndStep(completion::kOutOfMemory);
    // Only the added part is cleared. On the first allocation old_bytes is 0, so that is the whole
    // block.
    std::memset(static_cast<char*>(block) + old_bytes, 0, static_cast<std::size_t>(new_bytes - old_bytes));
    items = static_cast<RestrictionItem*>(block);
    capacity = grown;
  }
  // The slot may hold an item of an unfinished statement, so it is cleared even when the array did
  // not grow. The caller's count is left alone; the end action raises it.
  std::memset(&items[used], 0, sizeof(RestrictionItem));
  return used;
}

// Labels of a new item from the parser's record of the statement.
void SetItemLabels(RestrictionSet* set, RestrictionItem& item) {
  nuv::ProcedureContext* context = CurrentProcedureContext();
  nuv::ParseRecord* record = context != nullptr ? nuv::ParseRecordOf(context) : nullptr;
  const nuv::StatementInfoRecord* info = record != nullptr ? record->statement : nullptr;
  if (info == nullptr) return;
  item.source_line = info->source_line;
  if (info->kind == nuv::kLabelledStatement) {
    std::string_view label = TrimTrailingBlanks(std::string_view(info->label, kLabelField));
    if (!label.empty()) item.statement_label = MakeText(set->allocator, label);
  }
  if (info->text != nullptr) {
    std::string_view text = TrimTrailingBlanks(std::string_view(info->text->text, info->text->length));
    item.statement_text = MakeText(set->allocator, text);
    // An item without a label of its own is labelled with its statement's text, in a separate
    // copy.
    if (item.statement_label.text == nullptr) item.statement_label = MakeText(set->allocator, text);
  }
}

RestrictionItem* CurrentRestrictItem(RestrictionSet* set) {
  return set->current_restrict >= 0 ? &set->restrict_items[set->current_restrict] : nullptr;
}
RestrictionItem* CurrentTestItem(RestrictionSet* set) {
  return set->current_test >= 0 ? &set->test_items[set->current_test] : nullptr;
}

// A new RESTRICT item goes after the completed ones; items of a statement
// left unfinished by a syntax error are overwritten.
void NewRestrictItem(RestrictionSet* set) {
  const int index = AppendItem(set, set->restrict_items, set->restrict_count, set->restrict_capacity);
  set->current_restrict = index;
  SetItemLabels(set, set->restrict_items[index]);
  // Until a part action opens a side there is no term list, and SetFactor and the sign operators
  // ignore what arrives.
  set->current_terms = nullptr;
}

void SetFactor(RestrictionSet* set, ParameterEntry* entry) {
  RestrictionTerm* term = set->current_terms;
  if (term == nullptr || entry == nullptr) return;
  // For "2*x" the entry of 2 becomes first and that of x second.
  if (term->first == nullptr) {
    term->first = entry;
  } else {
    term->second = entry;
  }
}

ParameterEntry* ConstantZero(RestrictionSet* set) {
  // This entry stays out of the hash table and does not raise entry_count. Its value_pointer
  // points at its own value, so the entry must not be copied or moved bytewise.
  auto* entry = static_cast<ParameterEntry*>(SetBlock(set->allocator, sizeof(ParameterEntry)));
  RestrictionText text = MakeText(set->allocator, "0");
  entry->text = text.text;
  entry->length = 1;
  entry->capacity = 2;
  entry->value = 0.0;
  entry->value_pointer = &entry->value;
  entry->status = parameter_status::kNumber;
  return entry;
}

int HandleItemAction(RestrictionSet* set, int op) {
  if (op == 1) {
    NewRestrictItem(set);
  } else if (op == 2) {
    const int index = AppendItem(set, set->test_items, set->test_count, set->test_capacity);
    set->current_test = index;
    // The TEST cursor has two parts: current_test is the hypothesis, which keeps the labels and
    // test types, and current_equation is the equation of it being filled.
    set->current_equation = &set->test_items[index];
    SetItemLabels(set, set->test_items[index]);
    set->current_terms = nullptr;
  }
  return 0;
}

int HandleEndAction(RestrictionSet* set, int op) {
  if (op == 1) {
    RestrictionItem* item = CurrentRestrictItem(set);
    if (item == nullptr) return 0;
    // A RESTRICT expression without a right side is set equal to zero: "a - b" becomes a - b = 0,
    // since the relation of a zeroed item is kEqual.
    if (item->right == nullptr) {
      RestrictionTerm* zero = NewTerm(set);
      zero->first = ConstantZero(set);
      item->right = zero;
    }
    // Every item made for the equation counts (a = b = c gives two).
    set->restrict_count = set->current_restrict + 1;
  } else if (op == 2) {
    // Further equations of the hypothesis hang on next_equation and are not counted.
    if (set->current_test >= 0) set->test_count = set->current_test + 1;
  }
  return 0;
}

int HandleOperatorAction(RestrictionSet* set, int op) {
  if (op == 0 || op == 1) {
    RestrictionTerm* term = set->current_terms;
    if (term == nullptr) return 0;
    // A sign after a factor starts a new term; a sign before it belongs to the term still empty.
    // In "a - b" the minus finds a in place, appends a zeroed term and sets its sign to 1, and b
    // then goes there.
    if (term->first != nullptr) {
      RestrictionTerm* next = NewTerm(set);
      term->next = next;
      set->current_terms = next;
      term = next;
    }
    // A plus keeps the sign, a minus turns it: "- - a" is +a, "- + a" is -a.
    if (op == 1) term->sign = term->sign == 1 ? 0 : 1;
    return 0;
  }
  if (op == 2) return 0;  // "*" between the factors of a term
  RestrictionItem* item = CurrentRestrictItem(set);
  if (item == nullptr) return 0;
  if (op == 3) {
    // A second "=" in one equation: "a = b = c" becomes the items a = b and b = c. The two share
    // the term list of b, so a change to one's right side would also change the other's left.
    if (item->right != nullptr) {
      RestrictionTerm* left = item->right;
      // Appends after the current item, not at restrict_count, which does not yet include this
      // statement's items and would overwrite the first of them. The left list is saved beforehand
      // because item may dangle after the call.
      const int index = AppendItem(set, set->restrict_items, set->current_restrict + 1,
                                   set->restrict_capacity);
      set->current_restrict = index;
      item = &set->restrict_items[index];
      SetItemLabels(set, *item);
      item->left = left;
    }
    item->relation = relation::kEqual;
  } else if (op >= 4 && op <= 7) {
    // Operators 4 to 7 map to relations 1 to 4, so 5 gives 5 - 3 = 2, kGreaterEqual.
    item->relation = op - 3;
  }
  return 0;
}

int HandlePartAction(RestrictionSet* set, nuv::TokenNode* node, int op, int value) {
  switch (op) {
    case 0: {  // left side of a RESTRICT equation
      RestrictionItem* item = CurrentRestrictItem(set);
      if (item == nullptr) return 0;
      // The list starts with an empty term, so the first name or sign has somewhere to go.
      item->left = NewTerm(set);
      set->current_terms = item->left;
      return 0;
    }
    case 1: {  // right side after a relation
      RestrictionItem* item = CurrentRestrictItem(set);
      if (item == nullptr) return 0;
      item->right = NewTerm(set);
      set->current_terms = item->right;
      return 0;
    }
    case 2: {  // a TEST equation begins
      RestrictionItem* first = CurrentTestItem(set);
      if (first == nullptr) return 0;
      RestrictionItem* equation = first;
      // The first equation uses the array item itself, recognised by its missing left side. Later
      // ones are chained at the end and carry no labels or test types; those stay on the first.
      if (first->left != nullptr) {
        while (equation->next_equation != nullptr) equation = equation->next_equation;
        equation->next_equation = NewChainedItem(set);
        equation = equation->next_equation;
      }
      equation->left = NewTerm(set);
      set->current_equation = equation;
      set->current_terms = equation->left;
      return 0;
    }
    case 3: {  // "=" in a TEST equation
      RestrictionItem* equation = set->current_equation;
      if (equation == nullptr) return 0;
      while (equation->next_equation != nullptr) equation = equation->next_equation;
      // As with RESTRICT, "a = b = c" gives two equations, a = b and b = c, sharing the list of b.
      // The new one is chained here instead of taking an array slot.
      if (equation->right != nullptr) {
        RestrictionTerm* left = equation->right;
        equation->next_equation = NewChainedItem(set);
        equation = equation->next_equation;
        equation->left = left;
      }
      equation->right = NewTerm(set);
      set->current_equation = equation;
      set->current_terms = equation->right;
      return 0;
    }
    case 4: {  // a test type
      RestrictionItem* item = CurrentTestItem(set);
      if (item != nullptr && value >= 0 && value < 8) {
        // Types add up, matching HasTestType: value 0 sets 0x80 and value 3 sets 0x10, together
        // 0x90. The range check keeps the shift within the eight bits.
        item->test_types = static_cast<std::uint8_t>(item->test_types | (0x80 >> value));
      }
      return 0;
    }
    case 5: {  // quoted label of a TEST statement
      RestrictionItem* item = CurrentTestItem(set);
      if (item == nullptr || node == nullptr) return 0;
      SetQuotedLabel(item->test_label, node->text, node->length);
      SetQuotedLabel(item->quoted_label, node->text, node->length);
      return 0;
    }
    case 6: {  // quoted label of a RESTRICT equation
      RestrictionItem* item = CurrentRestrictItem(set);
      if (item == nullptr || node == nullptr) return 0;
      SetQuotedLabel(item->quoted_label, node->text, node->length);
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace

// Returns null on failure instead of ending the step, unlike the allocations made while parsing.
// The action base is left at 0 here.
RestrictionSet* NewRestrictionSet(nuv::HostPool* allocator, GrammarActionRoutine fallback) {
  if (allocator == nullptr) return nullptr;
  auto* set = static_cast<RestrictionSet*>(
      AllocateHostBlock(allocator, sizeof(RestrictionSet), kSetBlockFlags));
  if (set == nullptr) return nullptr;
  std::memset(set, 0, sizeof *set);
  set->allocator = allocator;
  set->fallback = fallback;
  // Index 0 is a valid item, so "none" has to be -1; the zero fill would point at an item that
  // does not exist.
  set->current_restrict = -1;
  set->current_test = -1;
  if (nuv::ProcedureContext* context = CurrentProcedureContext()) context->restriction_set = set;
  return set;
}

ParameterEntry* FindParameterEntry(RestrictionSet* set, std::string_view text) {
  const int length = static_cast<int>(std::min<std::size_t>(text.size(), kLongestName));
  UpperIntoScratch(set, text.data(), length);
  // The upper-cased scratch only picks the bucket; the comparison uses the text as given against
  // the entry's stored spelling.
  for (ParameterEntry* entry = set->buckets[BucketOf(set->name_scratch, length)]; entry != nullptr;
       entry = entry->next) {
    if (CompareCollated(entry->text, entry->length, text.data(), length, 0) == 0) return entry;
  }
  return nullptr;
}

ParameterEntry* FindOrAddParameterEntry(nuv::TokenNode* node, RestrictionSet* set) {
  if (node == nullptr || set == nullptr || node->text == nullptr) return nullptr;
  int length = node->length;
  if (length > kLongestName) {
    IssueMessage(messages::kRestrictionNameTooLong, MessageText{length, node->text});
    length = kLongestName;
  }
  // Work on a copy: the token itself is the parser's.
  std::string name(node->text, static_cast<std::size_t>(length));
  // A name literal, quoted text followed by n, is reduced to the name inside, so that it shares an
  // entry with the same name written plainly.
  if (name.size() >= 3 && (name.front() == '\'' || name.front() == '"') &&
      (name.back() == 'n' || name.back() == 'N') && name[name.size() - 2] == name.front()) {
    const char quote = name.front();
    std::string inner;
    for (std::size_t i = 1; i + 2 < name.size(); ++i) {
      inner += name[i];
      // A doubled quote stands for one: 'a''b'n gives a'b. The bound i + 3 keeps the closing quote
      // from being taken as the second of a pair.
      if (name[i] == quote && i + 3 < name.size() && name[i + 1] == quote) ++i;
    }
    while (!inner.empty() && inner.back() == ' ') inner.pop_back();
    name = inner;
  }
  // Done before the lookup, so INTERCEP and INTERCEPT share one entry. The added letter follows
  // the case of the last one: Intercep becomes Intercept.
  if (name.size() == 8 && HostCompareNames(name.c_str(), "INTERCEP", 8) == 0) {
    name += name[7] == 'P' ? 'T' : 't';
    IssueMessage(messages::kInterceptCompleted, MessageText{static_cast<int>(name.size()), name.c_str()});
  }
  if (ParameterEntry* found = FindParameterEntry(set, name)) return found;
  const int n = static_cast<int>(name.size());
  auto* entry = static_cast<ParameterEntry*>(SetBlock(set->allocator, sizeof(ParameterEntry)));
  auto* text = static_cast<char*>(SetBlock(set->allocator, n + 1));
  std::memcpy(text, name.data(), name.size());
  entry->text = text;
  entry->length = static_cast<std::uint16_t>(n);
  entry->capacity = static_cast<std::uint16_t>(n + 1);
  entry->value = nuv::kOrdinaryMissing;
  entry->status = parameter_status::kUnmatchedName;
  UpperIntoScratch(set, name.data(), n);
  // Hashes the final name just as FindParameterEntry does, so later lookups search this chain. The
  // new entry goes to its head.
  ParameterEntry*& head = set->buckets[BucketOf(set->name_scratch, n)];
  entry->next = head;
  head = entry;
  ++set->entry_count;
  return entry;
}

int HandleRestrictionAction(void* parser_state, nuv::TokenNode* node, nuv::GrammarAction* action) {
  nuv::ProcedureContext* context = CurrentProcedureContext();
  RestrictionSet* set = CurrentSet();
  if (context == nullptr || set == nullptr || action == nullptr) return 0;
  // After an error, or while the parser suppresses actions, nothing is built; returning 0 reports
  // no new failure.
  if (context->error_code != 0) return 0;
  if (parser_state != nullptr &&
      static_cast<nuv::ParserStateRecord*>(parser_state)->actions_suppressed != 0) {
    return 0;
  }
  // Kinds are compared relative to the set's base: with a base of 100, action 143 is kind 43, a
  // name. Those outside 41 to 47 go to the fallback, which gets the action unchanged.
  const int kind = action->kind - set->action_base;
  if (kind < kFirstRestrictionKind || kind > kLastRestrictionKind) {
    return set->fallback != nullptr ? set->fallback(parser_state, node, action) : 0;
  }
  // A missing argument counts as 0, which means a plus for kOperator and the left side for kPart.
  const int op = action->arg_count >= 1 ? static_cast<std::int16_t>(action->args[0]) : 0;
  const int value = action->arg_count >= 2 ? static_cast<std::int16_t>(action->args[1]) : 0;
  switch (kind) {
    case act::kItem:
      return HandleItemAction(set, op);
    case act::kEnd:
      return HandleEndAction(set, op);
    case act::kOperator:
      return HandleOperatorAction(set, op);
    case act::kPart:
      return HandlePartAction(set, node, op, value);
    case act::kName: {
      ParameterEntry* entry = FindOrAddParameterEntry(node, set);
      if (entry == nullptr) return kNoEntryStatus;
      SetFactor(set, entry);
      return 0;
    }
    case act::kNumber: {
      auto* value_block = static_cast<double*>(SetBlock(set->allocator, sizeof(double)));
      // The number is parsed before the table is touched, so a failure adds no entry.
      if (HostParseNodeNumber(node, value_block) != 0) return kNoEntryStatus;
      ParameterEntry* entry = FindOrAddParameterEntry(node, set);
      if (entry == nullptr) return kNoEntryStatus;
      // FindOrAddParameterEntry marks a new entry as an unmatched name with a missing value, so
      // status and value must be set after it. The table key is the number's text: a second "2"
      // finds the same entry and stores its value again.
      entry->status = parameter_status::kNumber;
      entry->value = *value_block;
      entry->value_pointer = value_block;
      SetFactor(set, entry);
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace kestrel

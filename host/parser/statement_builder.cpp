/*
 * Turns the tokens and numbered actions of matched statements into a chain of records that hangs
 * from the procedure context. Actions come in through Perform and set up a slot, list or item;
 * tokens come in through TokenMatched and fill what the last actions set up, so both must arrive
 * in the order of the match. Variable and number items gather several tokens and reach their list
 * only when flushed. BeginStatement resets the state of one statement and EndStatement flushes
 * before it lets the record go, while the PROC record and the BY and CLASS variables last across
 * statements. FinishStep then hands the BY variables to the input data set. Records, slots and
 * list items come from the session's arena and are not freed here.
 */
#include "host/parser/statement_builder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "host/core/session.h"
#include "host/core/shown_text.h"
#include "host/datasets/data_set_api.h"
#include "host/datasets/table.h"
#include "host/parser/variable_lists.h"
#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "interface/missing_values.h"

namespace nuvhost {

namespace {

// Action kinds the host performs.
namespace kind {
constexpr int kStartChain = 1;
constexpr int kContinueProc = 2;
constexpr int kStatement = 3;
constexpr int kEnd = 4;
constexpr int kBit = 5;
constexpr int kSlot = 6;
constexpr int kAppend = 7;
constexpr int kList = 8;
constexpr int kItem = 9;
constexpr int kForm = 10;
constexpr int kDataSetName = 15;
// Perform accepts this kind and kMode but changes nothing for them.
constexpr int kName = 16;
constexpr int kOpen = 17;
constexpr int kDefaultDataSet = 18;
constexpr int kNumberItem = 19;
constexpr int kRange = 20;
constexpr int kWhole = 21;
constexpr int kCode = 22;
constexpr int kLabel = 23;
constexpr int kAppendConstant = 24;
constexpr int kNameEnd = 25;
constexpr int kNameBegin = 26;
constexpr int kBy = 29;
constexpr int kMode = 30;
constexpr int kLagDistribution = 31;
constexpr int kSet = 33;
constexpr int kDataSetParen = 36;
}  // namespace kind

// Either this value or the next one as the second argument of a kSlot action makes the slot wait
// for a name; anything else, or no second argument, makes it wait for a number.
constexpr int kNameSecondArgument = 5;
constexpr int kSocketNameArgument = 2;
// StartList tells only the number and name forms apart; each other form gives a list of integer
// codes.
constexpr int kFormVariables = 1;
constexpr int kFormEffectVariables = 3;
constexpr int kFormNumbers = 4;
constexpr int kFormNames = 9;
constexpr int kInputDirection = 1;
// DATA= of the PROC statement, the same slot in both grammars.
constexpr int kProcDataSlot = kestrel::OptionNumber(kestrel::kestrel_options::ProcSlot::kData);
// FlushVariableItem and FinishStep read this slot without asking which grammar built the record,
// so a grammar that moved DATA= has to stop the build here.
static_assert(kProcDataSlot == kestrel::OptionNumber(kestrel::merlin_options::ProcSlot::kData));
constexpr int kStatementNameWidth = 32;
// Bits 0 to 255 are accepted, which takes 32 bytes of option_bits.
constexpr int kOptionBitCount = 256;
constexpr char kLastDataSetOption[] = "_LAST_";
// The constant a distributed-lag term appends for each comma (the grammars' mark).
constexpr int kLagTermComma = 32767;

// Fifteen significant digits print 0.1 as 0.1; seventeen would show the rounding of the binary
// value in messages.
std::string FormatNumber(double value) {
  if (nuv::IsMissing(value)) return ".";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

// A missing value counts as a number, so that a "." in a number's place goes through StoreValue
// and the range checks.
bool IsNumberToken(const SourceToken& t) {
  switch (t.kind) {
    case SourceTokenKind::Integer:
    case SourceTokenKind::Real:
    case SourceTokenKind::Date:
    case SourceTokenKind::Time:
    case SourceTokenKind::DateTime:
    case SourceTokenKind::Missing:
      return true;
    default:
      return false;
  }
}

// A quoted string counts as a name too, so it can fill a name slot, name a data set or become part
// of a variable item.
bool IsNameToken(const SourceToken& t) {
  return t.kind == SourceTokenKind::Word || t.kind == SourceTokenKind::NameLiteral ||
         t.kind == SourceTokenKind::Compound || t.kind == SourceTokenKind::QuotedString;
}

// The offset counts from the start of the slot, and the subtraction turns it into an index of
// reserved1, which holds as long as reserved1 starts at byte 1. The result is a reference, so
// callers both read and set the type through it.
std::uint8_t& TypeByte(nuv::OptionSlot& slot) { return slot.reserved1[nuv::kSlotTypeOffset - 1]; }

}  // namespace

StatementBuilder::StatementBuilder(nuv::ProcedureContext* context, ParseSession& session,
                                   ParseErrorReporter report)
    : context_(context), session_(session), report_(std::move(report)) {}

void StatementBuilder::Error(const SourceToken* at, const std::string& message) { report_(at, message); }

// Names the option for a message. The keyword before the last "=" wins, upper case and without its
// "$", so after "nlag=" the result is "NLAG=". Before the statement's first "=" it falls back to
// the statement keyword, as in "the MODEL statement".
std::string StatementBuilder::OptionName() const {
  auto spelled = [](const SourceToken* token) {
    std::string name = ToUpper(std::string(token->text));
    if (!name.empty() && name.back() == '$') name.pop_back();
    return name;
  };
  if (option_keyword_ != nullptr) return spelled(option_keyword_) + "=";
  if (statement_ != nullptr && !statement_->tokens.empty()) {
    // A label takes up the first two tokens, so the keyword of a labelled statement is token 2.
    const std::size_t keyword = statement_->label.empty() ? 0 : 2;
    if (keyword < statement_->tokens.size())
      return "the " + spelled(&statement_->tokens[keyword]) + " statement";
  }
  return "the option";
}

// Clears only what belongs to one statement. The records, the slots already tried, input_failed_
// and the BY and CLASS variables are kept, because later statements of the step depend on them.
// Until a kStatement or kContinueProc action follows, Record() is null and the append methods do
// nothing.
void StatementBuilder::BeginStatement(int index) {
  statement_index_ = index;
  statement_ = &session_.statements()[static_cast<std::size_t>(index)];
  record_ = nullptr;
  continues_proc_ = false;
  list_ = ListState{};
  item_ = VariableItem{};
  number_item_ = NumberItem{};
  pending_ = Pending::None;
  negate_next_ = false;
  last_number_.reset();
  last_keyword_ = nullptr;
  lag_term_position_ = -1;
  option_keyword_ = nullptr;
  option_start_ = nullptr;
  after_equals_ = false;
  repeats_.Clear();
  data_set_name_expected_ = false;
  data_set_name_ = nullptr;
  in_data_set_options_ = false;
  data_set_options_.clear();
  name_item_pending_ = false;
  by_descending_next_ = false;
  in_by_ = false;
}

void StatementBuilder::EndStatement() {
  // Both flushes append to list_.slot of the current record, so they must run before the record
  // and the list are reset below, or the statement's last item would be lost.
  FlushVariableItem();
  FinishNumberItem();
  record_ = nullptr;
  continues_proc_ = false;
  list_ = ListState{};
  pending_ = Pending::None;
}

// Null until the statement has a record of its own or continues the PROC record; callers test for
// that before they use SlotAt, which needs a record.
nuv::ParsedStatement* StatementBuilder::Record() { return continues_proc_ ? proc_ : record_; }

// Returns slot n of the current record, growing the slot array when n lies beyond it. Growing
// moves the array, so a reference from an earlier call may point at the old copy after a call with
// a larger n. Take the reference last, after anything that may touch another slot.
nuv::OptionSlot& StatementBuilder::SlotAt(int n) {
  nuv::ParsedStatement* record = Record();
  // The record being built is the chain's last, or the PROC statement's (its
  // first): found at once, so that a step of 10,000 statements does not
  // search the chain for every option.
  std::size_t index = 0;
  if (!records_.empty() && record == records_.back()) {
    index = records_.size() - 1;
  } else if (record != proc_) {
    index = static_cast<std::size_t>(std::find(records_.begin(), records_.end(), record) - records_.begin());
  }
  int& count = slot_counts_[index];
  if (n >= count) {
    // With 4 slots, slot 4 asks for max(5, 8) = 8 and slot 9 for max(10, 8) = 10, so the new array
    // holds slot n and repeated growth stays rare.
    const int grown = std::max(n + 1, 2 * count);
    auto* slots = session_.arena().Make<nuv::OptionSlot>(static_cast<std::size_t>(grown));
    if (count > 0)
      std::memcpy(slots, record->slots, sizeof(nuv::OptionSlot) * static_cast<std::size_t>(count));
    record->slots = slots;
    count = grown;
    name_tails_.clear();  // keyed by slot address
  }
  return record->slots[n];
}

// Makes a record for the current statement and links it at the end of the chain. The first record
// after StartChain also becomes the PROC record. records_ and slot_counts_ must grow together,
// since SlotAt uses one index for both.
void StatementBuilder::NewRecord(int slots, const HostTokenNode* /*last_token*/) {
  auto* record = session_.arena().Make<nuv::ParsedStatement>();
  // The name is the statement keyword (after a label), upper case and
  // blank-padded; a hidden spelling loses its "$".
  std::size_t keyword = statement_->label.empty() ? 0 : 2;
  std::string name;
  if (keyword < statement_->tokens.size()) name = ToUpper(std::string(statement_->tokens[keyword].text));
  if (!name.empty() && name.back() == '$') name.pop_back();
  std::memset(record->name, ' ', sizeof record->name);
  // The field was filled with blanks first, so a short keyword stays padded and a long one is cut
  // at the width. NoteSlotWrite relies on the padding when it looks for "MODEL ".
  std::memcpy(record->name, name.data(), std::min<std::size_t>(name.size(), kStatementNameWidth));
  record->source_line = statement_->line;
  // The argument is the highest slot number, not a count: 12 gives 13 slots, 0 to 12. There is at
  // least one slot even for a negative argument.
  const int count = std::max(slots + 1, 1);
  record->slots = session_.arena().Make<nuv::OptionSlot>(static_cast<std::size_t>(count));
  if (context_->statements == nullptr) {
    context_->statements = record;
  } else {
    records_.back()->next = record;
  }
  context_->last_statement = record;
  records_.push_back(record);
  slot_counts_.push_back(count);
  record_ = record;
  if (proc_ == nullptr) proc_ = record;
}

// Makes the slot a list of the wanted type. A list that already has this type keeps its items; a
// slot that is empty or holds another type starts again with no items, and what it held is
// dropped.
void StatementBuilder::EnsureList(int slot, ListElement element) {
  nuv::OptionSlot& s = SlotAt(slot);
  const std::uint8_t type = element == ListElement::Code     ? nuv::slot_type::kCodeList
                            : element == ListElement::Number ? nuv::slot_type::kNumberList
                                                             : nuv::slot_type::kNameList;
  if (s.present != 0 && TypeByte(s) == type) return;
  s.present = 1;
  TypeByte(s) = type;
  s.list.count = 0;
  s.list.capacity = 0;
  s.items = nullptr;
}

namespace {
// Appends one value to a contiguous list whose capacity goes 8, 16, 32 and so on. The items are
// moved with memcpy, so T must be trivially copyable; the old block stays in the arena. Returns
// false, with the list unchanged, when a full list has reached kLargestParsedList, and the caller
// reports it.
template <typename T>
bool GrowAndAppend(ParseArena& arena, nuv::OptionSlot& s, T value) {
  if (s.list.count >= s.list.capacity) {
    if (s.list.count >= kLargestParsedList) return false;
    const int capacity = std::max(8, 2 * s.list.capacity);
    T* items = arena.Make<T>(static_cast<std::size_t>(capacity));
    if (s.list.count > 0) std::memcpy(items, s.items, sizeof(T) * static_cast<std::size_t>(s.list.count));
    s.items = items;
    s.list.capacity = capacity;
  }
  static_cast<T*>(s.items)[s.list.count++] = value;
  return true;
}
}  // namespace

// A negative slot means that no list is open. Callers pass list_.slot without a test and rely on
// this return.
void StatementBuilder::AppendCode(int slot, std::int32_t code) {
  if (Record() == nullptr || slot < 0) return;
  EnsureList(slot, ListElement::Code);
  if (!GrowAndAppend(session_.arena(), SlotAt(slot), code)) {
    Error(nullptr, "The list of " + OptionName() + " has too many items.");
  }
}

void StatementBuilder::AppendNumber(int slot, double value) {
  if (Record() == nullptr || slot < 0) return;
  nuv::OptionSlot& s = SlotAt(slot);
  // The type of the list decides, not the type of the value. A number written into a code list
  // joins it as an integer; without this branch EnsureList would see a type mismatch and throw the
  // codes away.
  if (s.present != 0 && TypeByte(s) == nuv::slot_type::kCodeList) {
    AppendCode(slot, static_cast<std::int32_t>(value));
    return;
  }
  EnsureList(slot, ListElement::Number);
  if (!GrowAndAppend(session_.arena(), SlotAt(slot), value)) {
    Error(last_number_token_, "The list of " + OptionName() + " has too many items.");
  }
}

// Name lists are chains of blocks, unlike the arrays of the other two list types, so they do not
// go through GrowAndAppend. A refused name leaves the list as it was.
void StatementBuilder::AppendName(int slot, std::string_view name) {
  if (Record() == nullptr || slot < 0) return;
  EnsureList(slot, ListElement::Name);
  nuv::OptionSlot& s = SlotAt(slot);
  if (s.list.count >= kLargestParsedList) {
    Error(nullptr, "The list of " + OptionName() + " has too many names.");
    return;
  }
  // A name no variable can have is refused at its statement, not cut to the
  // list's longest and refused when the data set it names is written.
  if (name.size() > kMaxVariableNameLength) {
    Error(nullptr, "The name '" + Excerpt(name) + "' in " + OptionName() + " is longer than " +
                       std::to_string(kMaxVariableNameLength) +
                       " characters, the most a variable name may have.");
    return;
  }
  // One block per name: the item count grows by one.
  const std::size_t length = std::min(name.size(), nuv::kLongestListName);
  // The block is sized for its header, one length byte and the characters, with no terminator.
  auto* block = static_cast<nuv::NameListBlock*>(
      session_.arena().Allocate(offsetof(nuv::NameListBlock, items) + 1 + length));
  // This is the index of the block's one item. The third name of a list, "X1", has last_item 2 and
  // the bytes 2, 'X', '1'.
  block->last_item = s.list.count;
  block->items[0] = static_cast<std::uint8_t>(length);
  std::memcpy(block->items + 1, name.data(), length);
  // The slot's items pointer is the head of the chain. name_tails_ remembers the last block so
  // that a long list is not walked for each name; when SlotAt has cleared the map, the loop finds
  // the end from the head instead.
  auto** link = reinterpret_cast<nuv::NameListBlock**>(&s.items);
  if (s.list.count > 0) {
    auto found = name_tails_.find(&s);
    if (found != name_tails_.end()) link = &found->second->next;
    while (*link != nullptr) link = &(*link)->next;
  }
  *link = block;
  name_tails_[&s] = block;
  ++s.list.count;
}

// A list that is still empty when this is called passes to the module: FlushVariableItem then adds
// nothing to it until StartList opens a new list. A list that has items stays with the host.
void StatementBuilder::ModuleActionPerformed() {
  if (list_.slot < 0 || list_.module_owned || Record() == nullptr) return;
  nuv::OptionSlot& s = SlotAt(list_.slot);
  if (s.list.count == 0) list_.module_owned = true;
}

// An item is resolved only once it is complete, since its form and its second name may come after
// the first name. The flag is cleared first, so a second flush does nothing, and the methods that
// begin or end something can all call this freely.
void StatementBuilder::FlushVariableItem() {
  if (!item_.active) return;
  item_.active = false;
  if (list_.slot < 0 || list_.module_owned || Record() == nullptr) return;
  nuv::Handle data_set = nullptr;
  // Names are looked up in the DATA= data set of the PROC record, whichever record the list itself
  // belongs to.
  if (proc_ != nullptr && proc_->slots != nullptr && proc_->slots[kProcDataSlot].present != 0) {
    data_set = proc_->slots[kProcDataSlot].data_set;
  }
  // Without the input data set (already reported) names cannot be looked up.
  if (data_set == nullptr && input_failed_) return;
  VariableListResult result = ResolveVariableItem(data_set, item_.form, item_.first, item_.last);
  if (!result.ok()) {
    Error(item_.at, result.error);
    return;
  }
  // One item may stand for several variables, and each gets its own code in the list. If a CLASS
  // variable repeats, the numbers before it stay in the list and the rest of the item is left out.
  for (std::int32_t number : result.numbers) {
    if (InClassStatement() && !NoteClassVariable(data_set, number)) return;
    AppendCode(list_.slot, number);
    // The list holds only the number, so the direction is kept beside it for FinishStep.
    if (in_by_) by_variables_.emplace_back(number, item_.descending);
  }
}

// Goes by the keyword token and not by the record's name, because CLASS writes into the PROC
// record.
bool StatementBuilder::InClassStatement() const {
  if (statement_ == nullptr) return false;
  const std::size_t keyword = statement_->label.empty() ? 0 : 2;
  return keyword < statement_->tokens.size() &&
         ToUpper(std::string(statement_->tokens[keyword].text)) == "CLASS";
}

bool StatementBuilder::NoteClassVariable(nuv::Handle data_set, std::int32_t number) {
  // A variable named twice (in one CLASS statement or two of a step) is
  // refused as BY refuses it: it would be two sets of design columns for
  // one variable.
  if (std::find(class_variables_.begin(), class_variables_.end(), number) == class_variables_.end()) {
    class_variables_.push_back(number);
    return true;
  }
  // The name comes from the data set because the repeated variable may lie inside a range, where
  // the item's first name would point to the wrong one. The first name serves only when the data
  // set gives none.
  const nuv::VariableAttributes* attributes = VariableAttributesOf(data_set, number);
  const std::string name = attributes != nullptr && attributes->name != nullptr
                               ? std::string(attributes->name,
                                             static_cast<std::size_t>(attributes->name_length))
                               : item_.first;
  Error(item_.at, "the CLASS variable " + name + " is named twice");
  return false;
}

// Appends a single number, or each value of a range "start TO to BY by". As with variable items,
// the flag is cleared first, so a repeated call adds nothing.
void StatementBuilder::FinishNumberItem() {
  if (!number_item_.active) return;
  number_item_.active = false;
  if (list_.slot < 0) return;
  if (!number_item_.has_to) {
    AppendNumber(list_.slot, number_item_.start);
    return;
  }
  const double start = number_item_.start;
  const double to = number_item_.to;
  const double by = number_item_.by;
  // The product is negative when the step leads away from the end: 10 TO 1 BY 1 gives -9 and is
  // refused, while 10 TO 1 BY -3 gives 27 and expands to 10, 7, 4, 1. Equal ends pass and give one
  // value.
  if (nuv::IsMissing(start) || nuv::IsMissing(to) || nuv::IsMissing(by) || by == 0 || (to - start) * by < 0) {
    Error(number_item_.at, "The range " + FormatNumber(start) + " TO " + FormatNumber(to) + " BY " +
                               FormatNumber(by) + " of " + OptionName() + " does not reach its end.");
    return;
  }
  // The small addition makes up for rounding in the division: for 0 TO 0.3 BY 0.1 the quotient
  // falls just below 3, and floor alone would lose the last value.
  const double steps = std::floor((to - start) / by + 1e-9);
  // The values number steps + 1. The test is made in double before anything is appended, so a huge
  // range is refused whole.
  if (steps + 1 > static_cast<double>(kLargestParsedList)) {
    Error(number_item_.at, "The range " + FormatNumber(start) + " TO " + FormatNumber(to) + " of " +
                               OptionName() + " has too many values.");
    return;
  }
  // Each value is computed from the start; adding the step again and again would let rounding
  // errors build up.
  for (double k = 0; k <= steps; ++k) AppendNumber(list_.slot, start + k * by);
}

// Sends a number to one place: the waiting slot, the waiting append, or the current part of an
// active number item. It is remembered first in each case, because CheckRange and CheckWhole judge
// the last number after it has been stored.
void StatementBuilder::StoreValue(double value, const SourceToken* at) {
  last_number_ = value;
  last_number_refused_ = false;
  last_number_token_ = at;
  if (pending_ == Pending::SlotNumber && Record() != nullptr) {
    // This comes before the reference is taken, since it may reach another slot through SlotAt and
    // so move the array.
    NoteSlotWrite(pending_slot_);
    nuv::OptionSlot& s = SlotAt(pending_slot_);
    s.present = 1;
    TypeByte(s) = nuv::slot_type::kNumber;
    s.number = value;
    pending_ = Pending::None;
    return;
  }
  if (pending_ == Pending::AppendNumber) {
    AppendNumber(pending_slot_, value);
    pending_ = Pending::None;
    return;
  }
  if (number_item_.active) {
    if (number_item_.at == nullptr) number_item_.at = at;
    // The stage is set by NumberItemStep: 0 for the start, 1 after TO, 2 after BY.
    if (number_item_.stage == 0) number_item_.start = value;
    if (number_item_.stage == 1) number_item_.to = value;
    if (number_item_.stage == 2) number_item_.by = value;
  }
}

// Takes the matched tokens one at a time, and the order of the tests matters: keywords and signs
// only change state, data-set options are collected unread, and a number or name then goes to
// whatever is waiting for it.
void StatementBuilder::TokenMatched(const HostTokenNode* node, bool keyword) {
  const SourceToken& token = *node->token;
  const std::string_view text(node->text, node->length);
  const bool value_of_equals = after_equals_;
  after_equals_ = token.kind == SourceTokenKind::Punct && text == "=";
  if (keyword && token.kind == SourceTokenKind::Word) {
    last_keyword_ = &token;
    // In A=B with B a keyword, B is a value and not a new option, so option_start_ stays at A.
    // NoteSlotWrite needs that to tell one option from the next.
    if (!value_of_equals) option_start_ = &token;
    negate_next_ = false;
    return;
  }
  if (token.kind == SourceTokenKind::Punct && text == "-") {
    // Signs toggle, so "- - 3" is 3. A "+" leaves the flag alone, so "- + 3" is still -3.
    negate_next_ = !negate_next_;
    return;
  }
  if (token.kind == SourceTokenKind::Punct && text == "+") return;
  if (token.kind == SourceTokenKind::Punct && text == "=") option_keyword_ = last_keyword_;
  // The closing parenthesis ends a distributed-lag term, and messages about later numbers name the
  // option again.
  if (token.kind == SourceTokenKind::Punct && text == ")") lag_term_position_ = -1;
  // The sign applies to this token alone; it is cleared even when the token is no number.
  const bool negate = negate_next_;
  negate_next_ = false;
  // The ")" is let through because a kDataSetParen action, not this method, ends the collection.
  // OpenDataSet reports what was collected.
  if (in_data_set_options_ && !(token.kind == SourceTokenKind::Punct && text == ")")) {
    data_set_options_.push_back(&token);
    return;
  }
  if (IsNumberToken(token)) {
    double value = token.number;
    if (negate && !nuv::IsMissing(value)) value = -value;
    StoreValue(value, &token);
    return;
  }
  if (!IsNameToken(token)) return;
  // A data set name is taken ahead of the other uses of a name, and the flag is cleared so that
  // one name is taken.
  if (data_set_name_expected_) {
    data_set_name_ = &token;
    data_set_name_expected_ = false;
    return;
  }
  if (pending_ == Pending::SlotName && Record() != nullptr) {
    NoteSlotWrite(pending_slot_);
    nuv::OptionSlot& s = SlotAt(pending_slot_);
    const std::string name = PlainName(text);
    // A name no variable can have is refused here, at its statement, rather
    // than when the data set it names is written.
    if (name.size() > kMaxVariableNameLength) {
      Error(&token, "The name '" + Excerpt(name) + "' given to " + OptionName() + " is longer than " +
                        std::to_string(kMaxVariableNameLength) +
                        " characters, the most a variable name may have.");
      // The wait ends with the refusal too, or the next name in the statement would land in this
      // slot.
      pending_ = Pending::None;
      return;
    }
    // A two-byte length, the characters and one byte more: a name of 5 characters takes 8 bytes.
    auto* counted = static_cast<nuv::CountedText*>(
        session_.arena().Allocate(sizeof(std::uint16_t) + name.size() + 1));
    counted->length = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), 65535));
    std::memcpy(counted->text, name.data(), counted->length);
    s.present = 1;
    TypeByte(s) = nuv::slot_type::kText;
    s.items = counted;
    pending_ = Pending::None;
    return;
  }
  // The first name fills first and the second fills last; further names are passed over. The text
  // is kept as written for ResolveVariableItem.
  if (item_.active) {
    if (item_.at == nullptr) item_.at = &token;
    if (item_.first.empty()) {
      item_.first = std::string(text);
    } else if (item_.last.empty()) {
      item_.last = std::string(text);
    }
    return;
  }
  if (name_item_pending_) {
    last_name_item_ = PlainName(text);
  }
}

// One argument is a lower bound, two are a lower and an upper bound, both inclusive. With 1 and
// 10, the value 0 is reported as having to lie between 1 and 10. The number is already stored by
// now; the check reports and does not take it back.
void StatementBuilder::CheckRange(std::span<const int> arguments) {
  if (arguments.empty() || !last_number_.has_value() || last_number_refused_) return;
  const double value = *last_number_;
  const double low = arguments[0];
  const bool has_high = arguments.size() >= 2;
  const double high = has_high ? arguments[1] : 0;
  if (nuv::IsMissing(value) || value < low || (has_high && value > high)) {
    std::string message = NumberSubject(value) + " is out of range: it must ";
    message += has_high ? "lie between " + FormatNumber(low) + " and " + FormatNumber(high) + "."
                        : "be at least " + FormatNumber(low) + ".";
    Error(last_number_token_, message);
  }
}

// Reports a number outside the 32-bit range, such as 3000000000. A missing value passes here and
// is left to CheckRange.
void StatementBuilder::CheckWhole() {
  if (!last_number_.has_value()) return;
  const double value = *last_number_;
  constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
  constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
  if (nuv::IsMissing(value) || (value >= kLowest && value <= kHighest)) return;
  // Makes CheckRange pass over this number, so that it is not reported twice. This works only when
  // this check runs first.
  last_number_refused_ = true;
  Error(last_number_token_, NumberSubject(value) + " is out of range: a whole number must lie between " +
                                FormatNumber(kLowest) + " and " + FormatNumber(kHighest) + ".");
}

// Inside a distributed-lag term the number is named by its place between the commas; a place
// beyond the third keeps the third name. Elsewhere it is named by its option.
std::string StatementBuilder::NumberSubject(double value) const {
  if (lag_term_position_ >= 0) {
    static constexpr const char* kLagTermNumbers[] = {"lag length", "degree", "minimum degree"};
    const char* what = kLagTermNumbers[std::min(lag_term_position_, 2)];
    return std::string("The ") + what + " " + FormatNumber(value) + " of the distributed lag " +
           lag_term_variable_ + "(...)";
  }
  return "The value " + FormatNumber(value) + " of " + OptionName();
}

// Opens an input or creates an output data set and puts its handle in the slot. The arguments are
// the slot and the direction. With only_when_empty it supplies the default: the last data set
// created for input, the next default name for output.
void StatementBuilder::OpenDataSet(std::span<const int> arguments, bool only_when_empty) {
  if (arguments.size() < 2 || Record() == nullptr) return;
  const int slot = arguments[0];
  const bool input = arguments[1] == kInputDirection;
  nuv::OptionSlot& s = SlotAt(slot);
  // A data set that was named but failed to open leaves its slot empty. attempted_slots_ keeps the
  // default from quietly taking its place.
  if (only_when_empty && (s.present != 0 || attempted_slots_.count(slot) != 0)) return;
  if (!only_when_empty) attempted_slots_.insert(slot);
  const SourceToken* at = data_set_name_;
  DataSetResult result;
  std::string name;
  if (only_when_empty) {
    // No token names a default data set, so an error points at the first token of the statement.
    at = statement_->tokens.empty() ? nullptr : &statement_->tokens.front();
    if (input) {
      std::optional<std::string> last;
      if (Session::HasCurrent()) last = Session::Current().Option(kLastDataSetOption);
      if (!last.has_value() || last->empty()) {
        Error(at,
              "No input data set: the PROC statement gives no DATA= and no data set was created "
              "earlier in this session.");
        input_failed_ = true;
        return;
      }
      name = *last;
    } else {
      // Outside a session (a statement built on its own) the name is the
      // first a session would give.
      name = Session::HasCurrent() ? Session::Current().NextDefaultDataSetName() : "DATA1";
    }
  } else {
    if (data_set_name_ == nullptr) return;
    NoteSlotWrite(slot);
    if (!data_set_options_.empty()) {
      Error(data_set_options_.front(),
            "Data-set options are not supported by this host; write the "
            "data set name alone.");
      data_set_options_.clear();
      // Once the input has failed, FlushVariableItem drops names without a message, so one bad
      // DATA= does not bring an error for each variable.
      if (input) input_failed_ = true;
      return;
    }
    name = data_set_name_->kind == SourceTokenKind::QuotedString ? data_set_name_->value
                                                                 : PlainName(data_set_name_->text);
  }
  // The new data set is opened before an earlier one in the slot is discarded, so a failure leaves
  // this slot's data set in place.
  result = input ? OpenInputDataSet(name) : CreateOutputDataSet(name);
  if (!result.ok()) {
    Error(at, result.outcome.message);
    if (input) input_failed_ = true;
    return;
  }
  // The same option given before (OUT=o1 OUT=o2, told by NoteSlotWrite):
  // the earlier data set is not the step's. An output data set left open
  // without variables would fail the step, and an input one is not read.
  if (s.present != 0 && TypeByte(s) == nuv::slot_type::kDataSet && s.data_set != nullptr)
    DiscardDataSet(s.data_set);
  s.present = 1;
  TypeByte(s) = nuv::slot_type::kDataSet;
  s.data_set = result.handle;
  // An output data set becomes the one that a later step without DATA= reads, through the same
  // option that the default input looks up above.
  if (!input && Session::HasCurrent())
    Session::Current().SetOption(kLastDataSetOption, DataSetDisplayName(result.handle));
  data_set_name_ = nullptr;
}

void StatementBuilder::ExpandNameRange(int slot, const std::string& first, const std::string& last,
                                       const SourceToken* at) {
  // If the range cannot be expanded, nothing is added and the first name stays in the list.
  std::string error;
  std::vector<std::string> names = NumberedRangeNames(first, last, &error);
  if (!error.empty()) {
    Error(at, error);
    return;
  }
  // The first name is in the list already.
  for (std::size_t i = 1; i < names.size(); ++i) AppendName(slot, names[i]);
}

// The context's chain and the builder's own records of it are emptied together. NewRecord takes a
// null chain as the sign to start one, and otherwise links from records_.back().
void StatementBuilder::StartChain() {
  context_->statements = nullptr;
  context_->last_statement = nullptr;
  records_.clear();
  slot_counts_.clear();
  proc_ = nullptr;
}

// From here on the statement's slots, bits and lists go to the PROC record. After the error
// Record() stays null, so the rest of the statement stores nothing.
void StatementBuilder::ContinueProc(const SourceToken* at) {
  if (proc_ == nullptr) {
    Error(at, "This statement must follow the PROC statement.");
    return;
  }
  continues_proc_ = true;
}

void StatementBuilder::SetBit(int bit) {
  if (Record() != nullptr && bit >= 0 && bit < kOptionBitCount) {
    // Bits count from the high end of each byte: bit 10 is in byte 1 with mask 0x80 >> 2 = 0x20.
    Record()->option_bits[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
  }
}

// Only notes what is to come. StoreValue fills the slot with a number, TokenMatched with a name.
void StatementBuilder::ExpectSlotValue(int slot, int second_argument, bool has_second) {
  pending_slot_ = slot;
  pending_ = has_second && (second_argument == kNameSecondArgument || second_argument == kSocketNameArgument)
                 ? Pending::SlotName
                 : Pending::SlotNumber;
}

void StatementBuilder::StartList(int slot, int form) {
  // Items still open belong to the previous list, so they are finished while list_ still points to
  // it.
  FlushVariableItem();
  FinishNumberItem();
  if (Record() == nullptr) return;
  const ListElement element = form == kFormNumbers ? ListElement::Number
                              : form == kFormNames ? ListElement::Name
                                                   : ListElement::Code;
  (void)kFormVariables;
  (void)kFormEffectVariables;
  NoteSlotWrite(slot);
  nuv::OptionSlot& s = SlotAt(slot);
  // A statement that continues the PROC record (CLASS, BY) adds to its list;
  // an option given again in its own statement starts its list again (told
  // by NoteSlotWrite).
  if (!continues_proc_) s.present = 0;
  EnsureList(slot, element);
  // The false gives the new list to the host, until ModuleActionPerformed finds it still empty.
  list_ = ListState{slot, element, false};
}

void StatementBuilder::StartVariableItem() {
  FlushVariableItem();
  item_ = VariableItem{};
  item_.active = true;
  // The direction goes to one item only: in BY DESCENDING A B, A is descending and B is not.
  item_.descending = by_descending_next_;
  by_descending_next_ = false;
}

void StatementBuilder::SetItemForm(int form, const SourceToken* at) {
  if (!item_.active) return;
  item_.form = form;
  // An item whose form is set before any name has been matched still gets a place for its errors.
  if (item_.at == nullptr) item_.at = at;
}

// Whatever an earlier option left is dropped, so that OpenDataSet cannot open an old name or
// report old options.
void StatementBuilder::ExpectDataSetName() {
  data_set_name_expected_ = true;
  data_set_name_ = nullptr;
  data_set_options_.clear();
}

// Operation 1 opens an item, 2 and 3 direct the next number to the end or the step, and 4 appends
// the result. For 1 TO 10 BY 3 the numbers 1, 10 and 3 arrive at stages 0, 1 and 2, and the item
// expands to 1, 4, 7, 10.
void StatementBuilder::NumberItemStep(int operation) {
  switch (operation) {
    case 1:
      FinishNumberItem();
      number_item_ = NumberItem{};
      number_item_.active = true;
      break;
    case 2:
      number_item_.stage = 1;
      number_item_.has_to = true;
      break;
    case 3:
      number_item_.stage = 2;
      break;
    case 4:
      FinishNumberItem();
      break;
    case 5:
      // BY ALT and BY name: the range steps by one.
      number_item_.by = 1;
      break;
    default:
      break;
  }
}

// The code is stored negated, 5 as -5, in the list that also takes variable numbers. The item
// before it is flushed first, so the list keeps the order of the statement.
void StatementBuilder::AppendListCode(int code) {
  FlushVariableItem();
  AppendCode(list_.slot, -code);
  // A sign the grammar keeps as a code of its own must not also turn
  // the number after it: "= -2 * x" is the code for "-" and the number 2.
  negate_next_ = false;
}

// A statement without a label leaves the slot untouched.
void StatementBuilder::StoreLabel(int slot) {
  if (statement_->label.empty() || Record() == nullptr) return;
  nuv::OptionSlot& s = SlotAt(slot);
  const std::string_view label = statement_->label;
  auto* counted = static_cast<nuv::CountedText*>(
      session_.arena().Allocate(sizeof(std::uint16_t) + label.size() + 1));
  counted->length = static_cast<std::uint16_t>(label.size());
  std::memcpy(counted->text, label.data(), label.size());
  s.present = 1;
  TypeByte(s) = nuv::slot_type::kText;
  s.items = counted;
}

void StatementBuilder::AppendConstant(int slot, int value) {
  FlushVariableItem();
  AppendNumber(slot, value);
  // In X(4,2) the 4 is read at position 0, the comma appends its constant and moves the position
  // to 1, and the 2 is then reported as the degree if it is out of range.
  if (lag_term_position_ >= 0 && value == kLagTermComma) ++lag_term_position_;
}

void StatementBuilder::BeginNameItem() {
  name_item_pending_ = true;
  last_name_item_.clear();
}

// Operation 1 appends the name just read and keeps it as a possible start of a range. Operation 2
// takes the name just read as the end of that range and appends the names after the start.
void StatementBuilder::EndNameItem(int operation, const SourceToken* at) {
  if (operation == 1) {
    AppendName(list_.slot, last_name_item_);
    previous_name_item_ = last_name_item_;
  } else if (operation == 2) {
    ExpandNameRange(list_.slot, previous_name_item_, last_name_item_, at);
  }
}

void StatementBuilder::ByStep(int operation, const SourceToken* at) {
  // While this is set, FlushVariableItem also records each variable in by_variables_. It stays set
  // until the next BeginStatement, so the flush at the statement's end still counts.
  in_by_ = true;
  switch (operation) {
    case 1:
      // The first BY of the step is kept as the place for the errors of FinishStep.
      if (!by_given_) by_token_ = at;
      by_given_ = true;
      by_descending_next_ = false;
      break;
    case 2:
      by_descending_next_ = true;
      break;
    case 3:
      by_notsorted_ = true;
      break;
    default:
      FlushVariableItem();
      break;
  }
}

// Appends to slot the zero-based place of the regressor that the term follows. In "A B(4,2)" A is
// listed and B is still an open item: the count goes from 1 to 2 with the flush, and 1 is
// appended.
void StatementBuilder::StartLagTerm(int slot, int regressors_slot, const SourceToken* at) {
  lag_term_variable_ = item_.first;
  lag_term_position_ = 0;
  // Must be read before the flush, which clears the flag.
  const bool names_a_variable = item_.active;
  const auto ListedRegressors = [this, regressors_slot]() -> std::int32_t {
    const nuv::OptionSlot& regressors = SlotAt(regressors_slot);
    return regressors.present == 0 ? 0 : regressors.list.count;
  };
  const std::int32_t listed_before = Record() == nullptr ? 0 : ListedRegressors();
  FlushVariableItem();
  if (Record() == nullptr) return;
  const std::int32_t listed = ListedRegressors();
  // The variable before the term was not looked up: its own error, or the
  // input data set's, is in the log already. The term has no regressor to
  // belong to, and blaming its place in the statement would mislead.
  if (names_a_variable && listed == listed_before) return;
  if (listed == 0) {
    Error(at, "A distributed-lag term must follow a regressor.");
    return;
  }
  AppendCode(slot, listed - 1);
}

// Called before a slot is written, to notice an option given twice in one record. For a MODEL
// record, ModelOptionSlots gives the slot that stands for the option and, where there is one, the
// other slot it may use; a repeat empties that other slot.
void StatementBuilder::NoteSlotWrite(int slot) {
  nuv::ParsedStatement* record = Record();
  if (record == nullptr || option_start_ == nullptr || slot < 0) return;
  // The blank keeps longer keywords that begin with MODEL from matching.
  const bool model = std::string_view(record->name, sizeof record->name).starts_with("MODEL ");
  const OptionSlotPair slots = model ? ModelOptionSlots(slot) : OptionSlotPair{slot, -1};
  const OptionRepeats::Write write = repeats_.Written(record, slots.option, option_start_);
  if (write.earlier == nullptr) return;
  if (write.report) WarnOptionRepeated(*write.earlier, *option_start_, statement_->tokens);
  // NLAG=(1 4) then NLAG=2: the list would win wherever it stands.
  if (slots.other >= 0) SlotAt(slots.other) = nuv::OptionSlot{};
}

// Stores a number that comes with the action itself and not from a token, so last_number_ and the
// waiting slot are left alone.
void StatementBuilder::SetSlotNumber(int slot, int value) {
  if (Record() == nullptr) return;
  NoteSlotWrite(slot);
  nuv::OptionSlot& s = SlotAt(slot);
  s.present = 1;
  TypeByte(s) = nuv::slot_type::kNumber;
  s.number = value;
}

void StatementBuilder::Perform(int action_kind, std::span<const int> a, const HostTokenNode* last_token) {
  const SourceToken* at = last_token != nullptr ? last_token->token : nullptr;
  // An argument the action does not give reads as 0.
  auto arg = [&](std::size_t i) { return i < a.size() ? a[i] : 0; };
  switch (action_kind) {
    case kind::kStartChain:
      return StartChain();
    case kind::kContinueProc:
      return ContinueProc(at);
    case kind::kStatement:
      return NewRecord(arg(0), last_token);
    case kind::kEnd:
      // Finishes the open items but keeps the record, which EndStatement lets go.
      FlushVariableItem();
      return FinishNumberItem();
    case kind::kBit:
      return SetBit(arg(0));
    case kind::kSlot:
      return ExpectSlotValue(arg(0), arg(1), a.size() >= 2);
    case kind::kAppend:
      pending_slot_ = arg(0);
      pending_ = Pending::AppendNumber;
      return;
    case kind::kList:
      return StartList(arg(0), arg(1));
    case kind::kItem:
      return StartVariableItem();
    case kind::kForm:
      return SetItemForm(arg(0), at);
    case kind::kDataSetName:
      return ExpectDataSetName();
    case kind::kName:
    case kind::kMode:
      return;
    case kind::kOpen:
      return OpenDataSet(a, false);
    case kind::kDefaultDataSet:
      return OpenDataSet(a, true);
    case kind::kNumberItem:
      return NumberItemStep(arg(0));
    case kind::kRange:
      return CheckRange(a);
    case kind::kWhole:
      return CheckWhole();
    case kind::kCode:
      return AppendListCode(arg(0));
    case kind::kLabel:
      return StoreLabel(arg(0));
    case kind::kAppendConstant:
      return AppendConstant(arg(0), arg(1));
    case kind::kNameBegin:
      return BeginNameItem();
    case kind::kNameEnd:
      return EndNameItem(arg(0), at);
    case kind::kBy:
      return ByStep(arg(0), at);
    case kind::kLagDistribution:
      return StartLagTerm(arg(0), arg(1), at);
    case kind::kSet:
      return SetSlotNumber(arg(0), arg(1));
    case kind::kDataSetParen:
      // Argument 1 starts the collecting of data-set options in TokenMatched; another value ends
      // it.
      in_data_set_options_ = arg(0) == 1;
      return;
    default:
      return;
  }
}

// Applies BY to the input data set, after the variables of the step's BY statements have been
// gathered. Without a BY or an open input data set there is nothing to do.
void StatementBuilder::FinishStep() {
  if (!by_given_ || proc_ == nullptr || proc_->slots == nullptr) return;
  const nuv::OptionSlot& data = proc_->slots[kProcDataSlot];
  if (data.present == 0 || data.data_set == nullptr) return;
  std::vector<ByVariable> variables;
  // The list was built from variable numbers, and SetByVariables takes names, so each number is
  // turned back into a name with its direction. A number without a name in the data set is left
  // out.
  for (auto [number, descending] : by_variables_) {
    const nuv::VariableAttributes* a = VariableAttributesOf(data.data_set, number);
    if (a == nullptr || a->name == nullptr) continue;
    variables.push_back(ByVariable{std::string(a->name, a->name_length), descending});
  }
  Outcome outcome = SetByVariables(data.data_set, variables, by_notsorted_);
  if (!outcome.ok()) Error(by_token_, outcome.message);
}

}  // namespace nuvhost

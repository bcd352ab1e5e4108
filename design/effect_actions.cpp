// The effect operations of MODEL and HETERO statements: terms, crossings,
// nestings, list operators (bars, ranges, prefixes, _NUMERIC_, _CHARACTER_)
// and the name resolution behind them.
#include "design/effect_actions.h"

#include <cstring>

#include "design/design_host.h"
#include "design/effect_chain.h"
#include "design/effect_context.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/data_sets.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

// Actions whose kind is 41 or more are ignored by EffectStatementAction before any state is
// touched.
constexpr int kEffectActionKindLimit = 41;
// One byte more than kLongestName, so that TokenName can put its terminator at index 32 after a
// name of full length.
constexpr int kNameBufferSize = 33;
constexpr int kLongestName = 32;
constexpr std::uint8_t kCodeListType = 11;
constexpr std::uint8_t kCodeListPresent = 3;

namespace op {
// These values arrive in args[0] of a grammar action, and args[1] carries the operand of those
// that need one. 15 has no name here and falls to the default branch, which does nothing.
constexpr int kNewEffect = 0;
constexpr int kTermVariable = 1;
constexpr int kNestedVariable = 2;
constexpr int kNestedValue = 3;
constexpr int kEndEffect = 4;
constexpr int kEndTerm = 5;
constexpr int kEndList = 6;
constexpr int kChainMode = 7;
constexpr int kConstructedOnly = 8;
constexpr int kEffectKind = 9;
constexpr int kListOperator = 10;
constexpr int kRefuseAfterChain = 11;
constexpr int kMaximumOrder = 12;
constexpr int kDeclaredSlot = 13;
constexpr int kRefuseEffectAfterChain = 14;
constexpr int kTreeModeOn = 16;
constexpr int kTreeModeOff = 17;
}  // namespace op

// The slot of an EFFECT statement that holds its name.
constexpr int kEffectNameSlot = 1;

// The default effect action lives in the 8 bytes after the action hook.
constexpr std::size_t kDefaultActionOffset = 152;

// The slot is found by raw byte offset, so the layout of ProcedureContext up to and including the
// slot must not change without changing kDefaultActionOffset.
EffectActionRoutine* DefaultActionSlot(nuv::ProcedureContext* context) {
  return reinterpret_cast<EffectActionRoutine*>(reinterpret_cast<std::uint8_t*>(context) +
                                                kDefaultActionOffset);
}

bool TokenIs(const nuv::TokenNode* token, char c) {
  return token != nullptr && token->length >= 1 && token->text != nullptr && token->text[0] == c;
}

// Reads the token after `token`; a ";" is handed back to the parser first.
nuv::TokenNode* PeekNextToken(nuv::TokenNode* token) {
  void* parse_context = HostParseContext();
  nuv::TokenNode* next = HostParseNextListToken(parse_context, token);
  if (TokenIs(next, ';')) HostParsePushBack(parse_context, next);
  return next;
}

// Drops name-literal quotes: 'abc'n or "abc"N becomes abc.
void StripNameLiteral(const char** text, int* length) {
  // With 'abc'n the length is 6, t[4] is the closing quote and t[5] the n, so the text moves on by
  // one and the length becomes 3. The test n > 2 matters for a two-character token such as 'n,
  // where t[n - 2] is the opening quote itself and the length would become -1. An empty literal
  // ''n gives length 0.
  const char* t = *text;
  const int n = *length;
  if (n > 2 && (t[0] == '"' || t[0] == '\'') && t[n - 2] == t[0] && (t[n - 1] == 'n' || t[n - 1] == 'N')) {
    *text = t + 1;
    *length = n - 3;
  }
}

// The name of a token, or -1 after an error when it is longer than a
// variable name can be: cutting it to 32 characters could silently match a
// different variable.
int TokenName(nuv::ProcedureContext* context, nuv::TokenNode* token, char* buffer, Findings& findings) {
  const int length = HostParseNodeName(token, buffer);
  if (length < 0 || length > kLongestName) {
    // The finding shows the token's own text rather than the buffer, which is emptied on this
    // path; a missing token or text is shown as an empty string.
    const int shown = token != nullptr && token->text != nullptr ? static_cast<int>(token->length) : 0;
    findings.Add(messages::kVariableNameTooLong, MessageText{shown, shown > 0 ? token->text : ""},
                 kLongestName);
    SetParseStatus(context, nuv::completion::kStringStore);
    buffer[0] = '\0';
    return -1;
  }
  buffer[length] = '\0';
  return length;
}

// The maximum order belongs to the same list as the operator counts, so both are reset together;
// an order left behind would apply to the next list.
void ClearCounters(EffectParseState* state) {
  for (int& counter : state->counters) counter = 0;
  state->maximum_order = 0;
}

// A list of variable numbers for a name, range, prefix or keyword;
// count < 0 after a finding.
struct VariableNumbers {
  // The items are allocated from the second pool by ListVariables and are not released by this
  // type; EndList gives them back itself.
  nuv::GrowableList list{};
  int count = 0;
};

// Works in two passes: the host first counts the matches, then fills an array of exactly that
// size. Without an input data set it records a finding and returns count -1. When nothing matches
// it returns count 0 with no finding of its own, so callers must handle the empty case separately.
VariableNumbers ListVariables(nuv::ProcedureContext* context, const char* first, int first_length,
                              const char* last, int last_length, int kind, Findings& findings) {
  VariableNumbers numbers;
  nuv::Handle data_set = InputDataSet(context);
  if (data_set == nullptr) {
    findings.Add(messages::kNoDataSet);
    SetParseStatus(context, nuv::completion::kFailed);
    numbers.count = -1;
    return numbers;
  }
  const int count = HostCountVariableList(data_set, &numbers.list, 3, first, first_length, last, last_length,
                                          kind);
  if (count <= 0) return numbers;
  numbers.list.items = PoolArray<std::int32_t>(SecondPool(), count);
  numbers.list.capacity = count;
  HostFillVariableList(CurrentEffectState(context), data_set, first, first_length, last, last_length,
                       &numbers.list, kind, count);
  // The count is taken from the filled list, not from the first pass, so callers loop only over
  // entries that the host really stored.
  numbers.count = numbers.list.count;
  return numbers;
}

// Gathers the names given by EFFECT statements that stand before the first MODEL statement. The
// first pass counts them and checks that each is complete, the second stores them. Because an
// incomplete statement ends the first pass before anything is stored, the whole collection can
// simply run again at the next action.
void CollectSpecialNames(nuv::ProcedureContext* context, EffectParseState* state, Findings& findings) {
  state->first_action_done = 1;
  int count = 0;
  for (nuv::ParsedStatement* s = context->statements; s != nullptr && !StatementNamed(s, "MODEL");
       s = s->next) {
    // The trailing blank keeps out a longer statement name that merely starts with the same six
    // letters.
    if (!StatementNameBegins(s, "EFFECT ")) continue;
    if (s->slots == nullptr || s->slots[kEffectNameSlot].present == 0) {
      state->first_action_done = 0;  // the EFFECT statement is not complete yet
      return;
    }
    ++count;
  }
  if (count == 0) return;
  // The count is an upper limit: statements whose name item is null are skipped below, and
  // special_count rather than this size tells how many entries are filled.
  state->special_names = PoolArray<char*>(SecondPool(), count);
  for (nuv::ParsedStatement* s = context->statements; s != nullptr && !StatementNamed(s, "MODEL");
       s = s->next) {
    if (!StatementNameBegins(s, "EFFECT ")) continue;
    // Item 0 of the name slot: a counted text (16-bit length, then the text).
    const auto* item = static_cast<const std::uint8_t*>(s->slots[kEffectNameSlot].items);
    if (item == nullptr) continue;
    // The length is copied out bytewise because the item is a plain byte address that need not be
    // aligned for a 16-bit read. The text after it is used with this length and not as a
    // terminated string.
    std::uint16_t length = 0;
    std::memcpy(&length, item, sizeof length);
    const char* name = reinterpret_cast<const char*>(item + sizeof length);
    std::int32_t number = 0;
    nuv::Handle data_set = InputDataSet(context);
    // A name that is also a variable is refused because LookUpEffectVariable asks the data set
    // first and would return the variable, so the effect could not be reached by its name.
    if (data_set != nullptr && HostFindVariable(data_set, name, length, &number) == 0 && number != 0) {
      findings.Add(messages::kEffectNameIsVariable, MessageText{static_cast<int>(length), name});
      SetParseStatus(context, nuv::completion::kStringStore);
      return;
    }
    for (int i = 0; i < state->special_count; ++i) {
      // Lengths are compared first, so a name that is only the beginning of another does not count
      // as a duplicate.
      if (static_cast<int>(std::strlen(state->special_names[i])) == length &&
          HostCompareCollated(state->special_names[i], length, name, length, 0) == 0) {
        findings.Add(messages::kDuplicateEffectName, MessageText{static_cast<int>(length), name});
        SetParseStatus(context, nuv::completion::kStringStore);
        return;
      }
    }
    state->special_names[state->special_count++] = PoolText(SecondPool(), name, length);
  }
}

// Adds one variable to the effect being built. A name followed by a colon is a prefix: only its
// first match is added here, to stand for the term, and the token is kept in prefix_token so that
// EndList can expand all matches later. Any other name is resolved and classified directly.
EffectOutcome TermVariable(nuv::ProcedureContext* context, EffectParseState* state, nuv::TokenNode* token,
                           Findings& findings) {
  EffectNode* node = state->current;
  if (node == nullptr) return kParseGoesOn;
  std::int32_t code = -1;
  int special = 0;
  int kind = 0;
  char name[kNameBufferSize];
  int name_length = 0;
  nuv::TokenNode* next = PeekNextToken(token);
  if (TokenIs(next, ':')) {
    state->prefix_token = token;
    // A prefix may not follow a star, nor appear once a bar or range operator has been counted for
    // this list. The effect is then dropped and current cleared, so later operations for it do
    // nothing.
    bool misplaced = token == state->star_token;
    for (int j = list_operator::kBar; j <= list_operator::kCharacterRange; ++j)
      misplaced |= state->counters[j] != 0;
    if (misplaced) {
      findings.Add(messages::kPrefixMisplaced);
      SetParseStatus(context, nuv::completion::kStringStore);
      FreeEffectNode(node);
      state->current = nullptr;
      return kParseGoesOn;
    }
    name_length = TokenName(context, token, name, findings);
    if (name_length < 0) {
      FreeEffectNode(node);
      state->current = nullptr;
      return kParseGoesOn;
    }
    const char* prefix = name;
    StripNameLiteral(&prefix, &name_length);
    VariableNumbers numbers = ListVariables(context, prefix, name_length, nullptr, 0,
                                            nuv::variable_list::kPrefix, findings);
    if (numbers.count < 0) return kParseGoesOn;
    if (numbers.count == 0) {
      SetParseStatus(context, nuv::completion::kStringStore);
      FreeEffectNode(node);
      state->current = nullptr;
      return kParseGoesOn;
    }
    code = static_cast<const std::int32_t*>(numbers.list.items)[0];
  } else {
    code = ResolveEffectToken(context, token, &special, name, &name_length, findings);
  }
  if (ParseFailed(context) || code == -1) return kParseGoesOn;
  // In chain mode 2 a variable found in neither list is entered as a class variable, whatever the
  // statement's own default is.
  const int default_kind = state->chain_mode == 2 ? member_kind::kCrossed : state->default_kind;
  std::int32_t member = 0;
  if (const EffectOutcome outcome = ClassifyEffectVariable(context, code, default_kind, &member, special,
                                                           &kind);
      outcome != kParseGoesOn) {
    return outcome;
  }
  if (ParseFailed(context)) return kParseGoesOn;
  next = PeekNextToken(token);
  // Remembers the token behind a star, so that the next call can tell that its own token is the
  // right side of a crossing. In a*b the call for a stores b here, and the call for b compares its
  // token with it.
  state->star_token = TokenIs(next, '*') ? PeekNextToken(next) : nullptr;
  AddEffectMember(member, node, kind, nullptr, context, nullptr);
  return kParseGoesOn;
}

// Adds a variable to the nested part of the current effect. Names from EFFECT statements and names
// added during the parse are refused, and so are continuous variables.
EffectOutcome NestedVariable(nuv::ProcedureContext* context, EffectParseState* state, nuv::TokenNode* token,
                             Findings& findings) {
  EffectNode* node = state->current;
  if (node == nullptr) return kParseGoesOn;
  int special = 0;
  char name[kNameBufferSize];
  int name_length = 0;
  const std::int32_t code = ResolveEffectToken(context, token, &special, name, &name_length, findings);
  if (ParseFailed(context) || code == -1) return kParseGoesOn;
  // Special and added names both get codes that count downward, and the special ones lie below the
  // added ones, so this one comparison catches both.
  if (code <= kFirstAddedCode) {
    findings.Add(messages::kSpecialNested, MessageText{name_length, name});
    SetParseStatus(context, nuv::completion::kStringStore);
    return kParseGoesOn;
  }
  std::int32_t member = 0;
  int kind = 0;
  if (const EffectOutcome outcome = ClassifyEffectVariable(context, code, state->default_kind, &member,
                                                           special, &kind);
      outcome != kParseGoesOn) {
    return outcome;
  }
  if (ParseFailed(context)) return kParseGoesOn;
  // The member code is kept for NestedValue, which runs as a later operation and has no token of
  // its own to find the variable again.
  node->work = member;
  if (kind == member_kind::kContinuous) {
    findings.Add(messages::kContinuousNested);
    SetParseStatus(context, nuv::completion::kStringStore);
    return kParseGoesOn;
  }
  AddEffectMember(member, node, member_kind::kNested, nullptr, context, nullptr);
  return kParseGoesOn;
}

// Turns the nested variable added just before into a variable with a fixed value. It depends on
// NestedVariable having left the member code in node->work.
void NestedValue(nuv::ProcedureContext* context, EffectParseState* state, Findings& findings) {
  EffectNode* node = state->current;
  nuv::ParsedStatement* statement = StatementBeingParsed(context);
  if (node == nullptr || statement == nullptr || statement->slots == nullptr) return;
  const nuv::OptionSlot& slot = statement->slots[kNestedValueSlot];
  char value[kNestedValueWidth + 16];
  // The buffer is filled with blanks first, so a text shorter than kNestedValueWidth is padded and
  // carries no terminator; a longer text is cut to that width.
  std::memset(value, ' ', sizeof value);
  const std::uint8_t type = reinterpret_cast<const std::uint8_t*>(&slot)[1];
  if (type == 1) {
    HostDoubleToText(slot.number, -kNestedValueWidth, 99, value);
  } else if (slot.items != nullptr) {
    const auto* text = static_cast<const char*>(slot.items);
    const std::size_t n = std::min<std::size_t>(std::strlen(text), kNestedValueWidth);
    std::memcpy(value, text, n);
  }
  const std::int32_t code = node->work;
  if (!AddEffectMember(code, node, member_kind::kNestedValue, value, context, &findings)) return;
  // The variable is now held together with its value, so its plain nested entry is taken out to
  // avoid listing it twice. With 3 codes and the match at index 1, one code moves down and the
  // count becomes 2. If adding the value was refused, the function has returned and the plain
  // entry stays.
  const int at = FindIntCode(node->nested.codes, node->nested.count, code);
  if (at < node->nested.count) {
    std::memmove(node->nested.codes + at, node->nested.codes + at + 1,
                 sizeof(std::int32_t) * static_cast<std::size_t>(node->nested.count - at - 1));
    --node->nested.count;
  }
}

// Hands the finished effect to ADDEFF, which puts it on the chain or reports a duplicate, and then
// appends the resulting effect to the statement's own list.
EffectOutcome EndEffect(nuv::ProcedureContext* context, EffectParseState* state, Findings& findings) {
  EffectNode* node = state->current;
  if (node == nullptr) return kParseGoesOn;
  nuv::ParsedStatement* statement = StatementBeingParsed(context);
  if (state->default_kind == member_kind::kCrossed && statement != nullptr &&
      StatementNamed(statement, "MODEL") && EffectListSlot(state) == kResponseCodeSlot) {
    node->work = kWorkModelVariant;
  }
  EffectNode* found = nullptr;
  const int result = ADDEFF(context, state, node, &state->chain_head, &state->chain_tail, &found,
                            state->chain_mode, findings);
  // Cleared before the result is examined, because the node may now belong to the chain or be
  // freed below, and no later operation may reach it through current.
  state->current = nullptr;
  if (result == kChainFull) return completion::kFailed;
  if (result == kChainFailed) return kParseGoesOn;
  // The statement then refers to the effect returned in found, and the newly built node is no
  // longer needed. Only a node that was really added gets a name built.
  if (result == kChainDuplicate) FreeEffectNode(node);
  if (result == kChainAdded) BuildEffectName(context, state, node, findings);
  if (found == nullptr) return kParseGoesOn;
  return AppendStatementEffect(context, state, statement, EffectListSlot(state), found, findings);
}

// Moves the current effect to the end of the pending list, where it waits for EndList to combine
// or expand it. pending_tail holds the address of the last next link, or of pending_head when the
// list is empty, so both cases append in the same way.
void EndTerm(nuv::ProcedureContext* context, EffectParseState* state) {
  // An empty pending list means that this is the first term of a new list, so counts from an
  // earlier one must not carry over.
  if (state->pending_head == nullptr) ClearCounters(state);
  EffectNode* node = state->current;
  if (node == nullptr) return;
  node->next = nullptr;
  *state->pending_tail = node;
  state->pending_tail = &node->next;
  if (context->semantic_trace != 0) TraceEffectNode(node);
  state->current = nullptr;
}

// The variable name, member code and member kind (*kind) of one end of a
// range; *kind 0 when the end is refused. An effect-statement name cannot
// end a range: that ends the parse.
EffectOutcome RangeEndpointName(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* term,
                                const char** text, int* length, std::int32_t* number, int* kind,
                                Findings& findings) {
  *kind = 0;
  // An end must be one single variable: a crossing of two variables gives a sum of 2 and is
  // refused.
  const int members = term->continuous.count + term->crossed.count + term->nested.count;
  if (members != 1) {
    findings.Add(messages::kRangeEndMembers);
    SetParseStatus(context, nuv::completion::kStringStore);
    return kParseGoesOn;
  }
  std::int32_t code = 0;
  int list_slot = kContinuousListSlot;
  if (term->continuous.count == 1) {
    code = term->continuous.codes[0];
  } else {
    code = term->crossed.count == 1 ? term->crossed.codes[0] : term->nested.codes[0];
    list_slot = kClassListSlot;
  }
  // This test must come before the next one: special codes lie below the added ones and would
  // otherwise be used as an index into added_names.
  if (code <= kFirstSpecialCode) {
    findings.Add(messages::kListOperators);
    return EndEffectParse(context, nuv::completion::kStringStore);
  }
  if (code <= kFirstAddedCode) {
    *text = state->added_names[kFirstAddedCode - code];
    *length = static_cast<int>(std::strlen(*text));
    *number = code;
    *kind = member_kind::kAddedName;
    return kParseGoesOn;
  }
  // From here the code is a position in the continuous or class list of the first statement, not a
  // variable number, so the number is read from that list.
  nuv::ParsedStatement* first = FirstStatement(context);
  *number = SlotCodes(first, list_slot)[code];
  nuv::VariableAttributes* attributes = EffectVariableAttributes(context, state, *number);
  *text = attributes != nullptr ? attributes->name : "";
  *length = attributes != nullptr ? attributes->name_length : 0;
  *kind = list_slot == kContinuousListSlot ? member_kind::kContinuous : member_kind::kCrossed;
  return kParseGoesOn;
}

// A range end that was put into the continuous list only because it was
// read as a term is taken out again, unless another effect uses it; the
// states of MODEL and HETERO statements (never the first) cut nothing.
void DropRangeEndpoint(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* term) {
  if (state->not_first_state != 0 || term->continuous.count != 1) return;
  const std::int32_t code = term->continuous.codes[0];
  // An effect already on the chain holds this position as a member code, so cutting the list there
  // would leave that effect pointing past the end.
  for (EffectNode* e = state->chain_head; e != nullptr; e = e->next) {
    if (FindIntCode(e->continuous.codes, e->continuous.count, code) < e->continuous.count) return;
  }
  nuv::GrowableList* list = SlotList(FirstStatement(context), kContinuousListSlot);
  // The code is a position, so setting the count to it removes that entry and all after it, while
  // earlier positions keep their meaning. When the second end of a range is already gone through
  // the first cut, the range test makes this do nothing.
  if (code >= 0 && code < list->count) list->count = code;
}

// Finishes a list of terms according to the operators counted for it. With bars only, or no
// operator, the pending terms go to AddBarEffects. With exactly one other operator, the variables
// it covers are looked up and made into effects one by one. Any other mixture is refused. The
// counters are cleared on each way out, and the pending list must not keep freed nodes.
EffectOutcome EndList(nuv::ProcedureContext* context, EffectParseState* state, Findings& findings) {
  int sum = 0;
  for (int counter : state->counters) sum += counter;
  // True when bars are the only operators, and also when nothing was counted and both sides are 0.
  if (sum == state->counters[list_operator::kBar]) {
    const EffectOutcome outcome = state->pending_head != nullptr ? AddBarEffects(context, state, findings)
                                                                 : kParseGoesOn;
    ClearCounters(state);
    return outcome;
  }
  auto release_pending = [state] {
    for (EffectNode* e = state->pending_head; e != nullptr;) {
      EffectNode* next = e->next;
      FreeEffectNode(e);
      e = next;
    }
    state->pending_head = nullptr;
    state->pending_tail = &state->pending_head;
  };
  // Two operators cannot be combined unless both are bars: two range operators, or a range and a
  // bar, give a sum of 2 and end here.
  if (sum != 1) {
    findings.Add(messages::kListOperators);
    SetParseStatus(context, nuv::completion::kStringStore);
    release_pending();
    ClearCounters(state);
    return kParseGoesOn;
  }
  // The search can start after the bar at index 0 and needs no upper limit, because the sum is 1
  // and the bar-only case has returned, so one of the other counters is 1.
  int j = 1;
  while (state->counters[j] == 0) ++j;
  const char* first_name = nullptr;
  const char* last_name = nullptr;
  int first_length = 0;
  int last_length = 0;
  // Declared at function level because first_name may point into it until ListVariables has run
  // below.
  char prefix_buffer[kNameBufferSize];
  if (j <= list_operator::kCharacterRange) {
    EffectNode* first_term = state->pending_head;
    EffectNode* last_term = first_term != nullptr ? first_term->next : nullptr;
    if (first_term == nullptr || last_term == nullptr) {
      findings.Add(messages::kRangeEndMembers);
      SetParseStatus(context, nuv::completion::kStringStore);
      release_pending();
      ClearCounters(state);
      return kParseGoesOn;
    }
    std::int32_t first_number = 0;
    std::int32_t last_number = 0;
    int first_kind = 0;
    int last_kind = 0;
    EffectOutcome outcome = RangeEndpointName(context, state, first_term, &first_name, &first_length,
                                              &first_number, &first_kind, findings);
    // The second end is examined only if the first was accepted; otherwise last_kind stays 0 and
    // the outcome of the first end is the one returned.
    if (first_kind != 0) {
      outcome = RangeEndpointName(context, state, last_term, &last_name, &last_length, &last_number,
                                  &last_kind, findings);
    }
    if (first_kind == 0 || last_kind == 0) {
      release_pending();
      ClearCounters(state);
      return outcome;
    }
    // Reading the ends of x1-x3 as terms may have put x1 and x3 at positions 0 and 1 of an empty
    // continuous list. The first call cuts the count to 0, the second finds position 1 already
    // gone, and the loop below then enters x1, x2 and x3 at 0, 1 and 2.
    if (first_kind == state->default_kind) DropRangeEndpoint(context, state, first_term);
    if (last_kind == state->default_kind) DropRangeEndpoint(context, state, last_term);
    // The nodes can go now, since the names of both ends point to variable attributes or added
    // names and not into the nodes.
    release_pending();
  } else if (j == list_operator::kPrefix) {
    if (state->prefix_token == nullptr) {
      findings.Add(messages::kPrefixMisplaced);
      SetParseStatus(context, nuv::completion::kStringStore);
      ClearCounters(state);
      return kParseGoesOn;
    }
    // The name is read again from the token because the pending node holds only the first matching
    // variable.
    first_length = TokenName(context, state->prefix_token, prefix_buffer, findings);
    if (first_length < 0) {
      state->prefix_token = nullptr;
      release_pending();
      ClearCounters(state);
      return kParseGoesOn;
    }
    first_name = prefix_buffer;
    StripNameLiteral(&first_name, &first_length);
    state->prefix_token = nullptr;
    release_pending();
  } else {
    release_pending();
  }

  // The host's list kinds are numbered one above the operator indexes, hence j + 1. For the
  // keyword operators both names are null.
  VariableNumbers numbers = ListVariables(context, first_name, first_length, last_name, last_length, j + 1,
                                          findings);
  EffectOutcome outcome = kParseGoesOn;
  for (int i = 0; i < numbers.count && !ParseFailed(context); ++i) {
    const std::int32_t v = static_cast<const std::int32_t*>(numbers.list.items)[i];
    EffectNode* node = AllocateEffectNode(state->name_limit);
    std::int32_t member = 0;
    int kind = 0;
    outcome = ClassifyEffectVariable(context, v, state->default_kind, &member, 0, &kind);
    // The node is not linked into any list yet, so it has to be freed here.
    if (outcome != kParseGoesOn || ParseFailed(context)) {
      FreeEffectNode(node);
      break;
    }
    AddEffectMember(member, node, kind, nullptr, context, nullptr);
    if (j != list_operator::kPrefix) {
      // Starting from kChainFailed means that the loop stops unless AddNamedEffect reports a
      // better result. A duplicate frees only the new node, and the loop goes on with the next
      // variable.
      int result = kChainFailed;
      outcome = AddNamedEffect(context, state, node, v, &result, findings);
      if (outcome != kParseGoesOn || result == kChainFailed) break;
      if (result == kChainDuplicate) FreeEffectNode(node);
    } else {
      // For a prefix, each variable is made a pending list of one node and takes the same path as
      // a list with bars.
      node->next = nullptr;
      state->pending_head = node;
      state->pending_tail = &node->next;
      outcome = AddBarEffects(context, state, findings);
      if (outcome != kParseGoesOn || ParseFailed(context)) break;
    }
  }
  PoolBlockFree(SecondPool(), numbers.list.items);
  // Leaves an empty pending list with a matching tail, so that the next list does not start from a
  // node handled here.
  state->pending_head = nullptr;
  state->pending_tail = &state->pending_head;

  ClearCounters(state);
  return outcome;
}

// Variables that entered the continuous list with this effect must be
// numeric; the list goes back to what it was before the effect otherwise.
void CheckCharacterMembers(nuv::ProcedureContext* context, EffectParseState* state, Findings& findings) {
  if (state->default_kind != member_kind::kContinuous || ParseFailed(context)) return;
  nuv::ParsedStatement* first = FirstStatement(context);
  if (first == nullptr) return;
  nuv::GrowableList* list = SlotList(first, kContinuousListSlot);
  // Only entries added since the chain-mode operation saved the count are checked. One character
  // variable cuts all of them: with a saved count of 2 and a character variable at index 3, the
  // entry at index 2 goes as well.
  for (int i = state->saved_continuous_count; i < list->count; ++i) {
    nuv::VariableAttributes* a = EffectVariableAttributes(context, state,
                                                          SlotCodes(first, kContinuousListSlot)[i]);
    if (a != nullptr && a->type == nuv::kVariableCharacter) {
      findings.Add(messages::kCharacterWhereNumeric, MessageText{static_cast<int>(a->name_length), a->name});
      list->count = state->saved_continuous_count;
      SetParseStatus(context, nuv::completion::kStringStore);
      return;
    }
  }
}

}  // namespace

// Turns a name into a code. A positive number is a data set variable; otherwise the EFFECT
// statement names are tried, then the names added earlier. An unknown name gives -1 with a
// finding, or is added as a new name when unknown_name_mode is not 0. The order decides which
// meaning wins when a name could have several.
std::int32_t LookUpEffectVariable(nuv::ProcedureContext* context, const char* text, int length, int* special,
                                  Findings& findings) {
  EffectParseState* state = CurrentEffectState(context);
  *special = 0;
  std::int32_t number = 0;
  // When a hook is set it replaces the data set search altogether, and the data set is not asked
  // even if the hook finds nothing.
  if (state->lookup_hook != nullptr) {
    state->lookup_hook(text, length, &number);
  } else if (nuv::Handle data_set = InputDataSet(context); data_set != nullptr) {
    if (HostFindVariable(data_set, text, length, &number) != 0) number = 0;
  }
  if (number != 0) return number;
  // The text may be padded with blanks while the stored names may not be, so a special name
  // matches with either length: "ab  " is compared as 4 characters or as 2.
  int trimmed = length;
  while (trimmed > 0 && text[trimmed - 1] == ' ') --trimmed;
  for (int i = 0; i < state->special_count; ++i) {
    const int n = static_cast<int>(std::strlen(state->special_names[i]));
    if ((n == length || n == trimmed) && HostCompareCollated(state->special_names[i], n, text, n, 0) == 0) {
      *special = 1;
      return kFirstSpecialCode - i;
    }
  }
  if (state->unknown_name_mode == 0) {
    nuv::ParsedStatement* statement = StatementBeingParsed(context);
    if (state->current != nullptr && state->current->kind == kEffectResponse && statement != nullptr) {
      // The statement name is shown as a field of eight characters.
      findings.Add(messages::kResponseUnknown, MessageText{length, text}, MessageText{8, statement->name});
    } else {
      findings.Add(messages::kUnknownVariable, MessageText{length, text});
    }
    SetParseStatus(context, nuv::completion::kStringStore);
    return -1;
  }
  for (int i = 0; i < state->added_count; ++i) {
    if (static_cast<int>(std::strlen(state->added_names[i])) == length &&
        HostCompareNames(state->added_names[i], text, length) == 0) {
      return kFirstAddedCode - i;
    }
  }
  // The array is replaced by one with room for a single further entry. Existing names keep their
  // index, and so the codes already handed out stay valid.
  auto** grown = PoolArray<char*>(SecondPool(), state->added_count + 1);
  // The test avoids calling memcpy for the first name, when there may be no old array to copy
  // from.
  if (state->added_count > 0)
    std::memcpy(grown, state->added_names, sizeof(char*) * static_cast<std::size_t>(state->added_count));
  grown[state->added_count] = PoolText(SecondPool(), text, length);
  state->added_names = grown;
  ++state->added_count;
  // The count is already raised, so the first added name gets -2 and the second -3; -1 stays free
  // to mean failure.
  return -1 - state->added_count;
}

// Reads the token's name and looks it up, giving back the name for use in messages. If the name is
// too long it returns -1 with length 0 and leaves *special untouched, so callers set that to 0
// beforehand.
std::int32_t ResolveEffectToken(nuv::ProcedureContext* context, nuv::TokenNode* token, int* special,
                                char* name_out, int* name_length, Findings& findings) {
  *name_length = TokenName(context, token, name_out, findings);
  if (*name_length < 0) {
    *name_length = 0;
    return -1;
  }
  return LookUpEffectVariable(context, name_out, *name_length, special, findings);
}

// Turns a variable number into a member code and kind. For an ordinary variable the member code is
// its position in the continuous or class list of the first statement, and a variable in neither
// list is appended according to default_kind. Declared, special and added codes pass through
// unchanged and enter no list.
EffectOutcome ClassifyEffectVariable(nuv::ProcedureContext* context, std::int32_t code, int default_kind,
                                     std::int32_t* out, int special, int* kind_out) {
  EffectParseState* state = CurrentEffectState(context);
  if (state->declared_slot != 0) {
    *out = code;
    *kind_out = member_kind::kCrossed;
    return kParseGoesOn;
  }
  // Tested before the sign, because a special code is negative too and would be taken for an added
  // name.
  if (special != 0) {
    *out = code;
    *kind_out = member_kind::kSpecialName;
    return kParseGoesOn;
  }
  if (code < 0) {
    *out = code;
    *kind_out = member_kind::kAddedName;
    return kParseGoesOn;
  }
  nuv::ParsedStatement* first = FirstStatement(context);
  nuv::GrowableList* continuous = SlotList(first, kContinuousListSlot);
  nuv::GrowableList* classes = SlotList(first, kClassListSlot);
  int kind = 0;
  // Being listed already outweighs default_kind: a class variable stays crossed even where
  // continuous is the default. The continuous list is searched first, so it wins if a variable is
  // in both. FindIntCode gives the count when there is no match.
  int at = FindIntCode(SlotCodes(first, kContinuousListSlot), continuous->count, code);
  if (at < continuous->count) {
    kind = member_kind::kContinuous;
  } else if (at = FindIntCode(SlotCodes(first, kClassListSlot), classes->count, code); at < classes->count) {
    kind = member_kind::kCrossed;
  } else {
    kind = default_kind == member_kind::kCrossed ? member_kind::kCrossed : member_kind::kContinuous;
    const int slot = kind == member_kind::kCrossed ? kClassListSlot : kContinuousListSlot;
    nuv::GrowableList* list = SlotList(first, slot);
    at = HostListAddItem(list);
    if (at < 0) {
      *kind_out = kind;
      return EndEffectParse(context, at == -1 ? completion::kStringStore : completion::kOutOfMemory);
    }
    SlotCodes(first, slot)[at] = code;
    // The first two bytes of a slot hold its presence mark and its type; they are set here because
    // the slot may have been empty until this variable was added.
    auto* bytes = reinterpret_cast<std::uint8_t*>(&first->slots[slot]);
    bytes[0] = kCodeListPresent;
    bytes[1] = kCodeListType;
  }
  *out = at;
  // For a response effect, the member position is also noted in the statement's response slot,
  // once only however often the variable is named.
  if (state->current != nullptr && state->current->kind == kEffectResponse) {
    nuv::ParsedStatement* statement = StatementBeingParsed(context);
    nuv::GrowableList* codes = SlotList(statement, kResponseCodeSlot);
    if (FindIntCode(SlotCodes(statement, kResponseCodeSlot), codes->count, at) == codes->count) {
      const int index = HostListAddItem(codes);
      if (index >= 0) SlotCodes(statement, kResponseCodeSlot)[index] = at;
    }
  }
  *kind_out = kind;
  return kParseGoesOn;
}

void SetDefaultEffectAction(nuv::ProcedureContext* context) {
  EffectActionRoutine* slot = DefaultActionSlot(context);
  // An action that is already set is kept, so calling this again or after another routine was
  // installed changes nothing.
  if (*slot == nullptr) *slot = &EffectStatementAction;
}

EffectActionRoutine DefaultEffectAction(const nuv::ProcedureContext* context) {
  // The const_cast only allows the slot helper to be shared; the context is read and not changed.
  return *DefaultActionSlot(const_cast<nuv::ProcedureContext*>(context));
}

// Entry point for the grammar's effect actions. An effect is opened by kNewEffect, filled by the
// term and nested operations, and closed by kEndEffect, which puts it on the chain, or by
// kEndTerm, which keeps it pending until kEndList. The state carries everything between calls, and
// after a failed parse each further call returns at once.
int EffectStatementAction(void* /*parser*/, nuv::TokenNode* token, const nuv::GrammarAction* action,
                          nuv::ProcedureContext* context, Findings& findings) {
  EffectParseState* state = CurrentEffectState(context);
  if (state == nullptr || action == nullptr || action->kind >= kEffectActionKindLimit) return 0;
  if (ParseFailed(context)) return 0;
  // The tails point into the state itself, so a state that starts with null tails is set up here;
  // without this the first append would write through a null pointer.
  if (state->pending_tail == nullptr) state->pending_tail = &state->pending_head;
  if (state->chain_tail == nullptr) state->chain_tail = &state->chain_head;
  // Special names must be known before any name is resolved. The flag goes back to 0 when an
  // EFFECT statement is still incomplete, so collection is tried again at the next action.
  if (state->first_action_done == 0) {
    CollectSpecialNames(context, state, findings);
    if (ParseFailed(context)) return 0;
  }
  const int operation = action->args[0];
  const int operand = action->args[1];
  state->current_operation = operation;
  EffectOutcome outcome = kParseGoesOn;
  switch (operation) {
    case op::kNewEffect:
      state->current = AllocateEffectNode(state->name_limit);
      break;
    case op::kTermVariable:
      outcome = TermVariable(context, state, token, findings);
      break;
    case op::kNestedVariable:
      outcome = NestedVariable(context, state, token, findings);
      break;
    case op::kNestedValue:
      NestedValue(context, state, findings);
      break;
    case op::kEndEffect:
      outcome = EndEffect(context, state, findings);
      break;
    case op::kEndTerm:
      EndTerm(context, state);
      break;
    case op::kEndList:
      outcome = EndList(context, state, findings);
      // Done only when the list did not end the parse; the check itself also returns if a failure
      // was recorded.
      if (outcome == kParseGoesOn) CheckCharacterMembers(context, state, findings);
      break;
    case op::kChainMode: {
      state->chain_mode = operand;
      nuv::ParsedStatement* first = FirstStatement(context);
      const int slot = state->default_kind == member_kind::kCrossed ? kClassListSlot : kContinuousListSlot;
      // The count saved is that of the list the default kind adds to. CheckCharacterMembers uses
      // it only when that is the continuous list, and needs it taken before the list's variables
      // are entered.
      state->saved_continuous_count = first != nullptr ? SlotList(first, slot)->count : 0;
      break;
    }
    case op::kConstructedOnly:
      state->constructed_only = operand;
      break;
    case op::kEffectKind:
      if (state->current != nullptr) state->current->kind = operand;
      break;
    case op::kListOperator:
      // An operator with no pending term, such as a keyword that stands alone, begins a new list
      // and must not add to old counts.
      if (state->pending_head == nullptr) ClearCounters(state);
      if (operand >= 0 && operand < kListOperatorCount) state->counters[operand] += 1;
      break;
    case op::kRefuseAfterChain:
      if (state->chain_head != nullptr) {
        // The word in the message depends on the state: a declared slot gives FACTORS, otherwise a
        // continuous default gives CLASS and any other default DIRECT.
        const char* what = state->declared_slot != 0                         ? "FACTORS"
                           : state->default_kind == member_kind::kContinuous ? "CLASS"
                                                                             : "DIRECT";
        findings.Add(messages::kEffectsGiven, MessageText{static_cast<int>(std::strlen(what)), what});
        SetParseStatus(context, nuv::completion::kStringStore);
      }
      break;
    case op::kMaximumOrder: {
      double value = 0;
      HostParseNodeNumber(token, &value);
      // The fraction is cut off, so 2.9 becomes 2.
      state->maximum_order = static_cast<std::int32_t>(value);
      int sum = 0;
      for (int counter : state->counters) sum += counter;
      // An order means something only for a list with operators. Without one it is reported and
      // set back to 0, but the parse is not marked as failed.
      if (sum == 0) {
        findings.Add(messages::kOrderWithoutList);
        state->maximum_order = 0;
      }
      break;
    }
    case op::kDeclaredSlot:
      state->declared_slot = operand;
      break;
    case op::kRefuseEffectAfterChain:
      if (state->chain_head != nullptr) {
        findings.Add(messages::kEffectsGiven, MessageText{6, "EFFECT"});
        SetParseStatus(context, nuv::completion::kStringStore);
      }
      break;
    case op::kTreeModeOn:
    case op::kTreeModeOff:
      // The tree mode only speeds up lookups in very long lists; the plain
      // lists give the same effects, so both operations keep them.
      state->tree_mode = 0;
      break;
    default:
      break;
  }
  return outcome;
}

}  // namespace kestrel

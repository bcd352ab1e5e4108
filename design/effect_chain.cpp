// Forming, comparing and recording the effects of a statement.
#include "design/effect_chain.h"

#include <cstring>

#include "design/design_host.h"
#include "design/effect_context.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

constexpr int kEffectCountLimit = 2147483647;
constexpr int kInitialStatementList = 10;

// A shorter list orders before a longer one whatever its codes, so {9} comes before {1, 2}. Lists
// of equal length are compared position by position, so the same codes count as equal only when
// both lists keep them in the same order.
int CompareLists(const MemberList& a, const MemberList& b) {
  if (a.count != b.count) return a.count < b.count ? -1 : 1;
  for (int i = 0; i < a.count; ++i) {
    if (a.codes[i] != b.codes[i]) return a.codes[i] < b.codes[i] ? -1 : 1;
  }
  return 0;
}

// Nested values are left out: an effect with one crossed variable and one nested value counts as
// 1, both for the chain_mode 1 test and against maximum_order.
int TotalMembers(const EffectNode* node) {
  return node->continuous.count + node->crossed.count + node->nested.count;
}

// These are prefix tests, so a longer name that starts with one of the words counts too. For such
// statements AppendStatementEffect skips its search, and an effect named twice gets two entries.
bool ListsEveryOccurrence(const nuv::ParsedStatement* statement) {
  return StatementNameBegins(statement, "CONTRAST") || StatementNameBegins(statement, "ESTIMATE") ||
         StatementNameBegins(statement, "SLICE") || StatementNameBegins(statement, "RESTRICT") ||
         StatementNameBegins(statement, "TEST");
}

bool StepHasEffectStatement(nuv::ProcedureContext* context) {
  for (nuv::ParsedStatement* s = context->statements; s != nullptr; s = s->next) {
    if (StatementNameBegins(s, "EFFECT")) return true;
  }
  return false;
}

// The first statement's list of the given member kind is cut back to the
// count it had when the effect began.
void RestoreSavedCount(nuv::ProcedureContext* context, EffectParseState* state) {
  // One saved count serves both lists, and default_kind tells which of them it belongs to. Only
  // the count moves, and only downward.
  nuv::ParsedStatement* first = FirstStatement(context);
  if (first == nullptr) return;
  const int slot = state->default_kind == member_kind::kCrossed ? kClassListSlot : kContinuousListSlot;
  nuv::GrowableList* list = SlotList(first, slot);
  if (list->count > state->saved_continuous_count) list->count = state->saved_continuous_count;
}

// Searches the chain for an effect equal to node, applies the refusals, then links node at the
// tail. The result tells who owns node: kChainAdded puts it in the chain (chain_mode 2 excepted),
// kChainDuplicate and kChainFull leave it with the caller, and kChainFailed means it has been
// freed here. *found is written only for kChainAdded and kChainDuplicate.
int AddToChain(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* node, EffectNode** head,
               EffectNode*** tail, EffectNode** found, int chain_mode, bool apply_mode_rules,
               Findings& findings) {
  const bool contrast = StatementNameBegins(StatementBeingParsed(context), "CONTRAST");
  const bool trace = context->semantic_trace != 0;
  if (trace) {
    CallHost<nuv::svc::PutPrintf>(nullptr, "%nADDEFF: Current effect ptr = *efa    = %12p",
                                  static_cast<void*>(node));
    CallHost<nuv::svc::PutPrintf>(nullptr, "ADDEFF: Head ptr           = *efhead = %12p",
                                  static_cast<void*>(*head));
    CallHost<nuv::svc::PutPrintf>(nullptr, "ADDEFF: Tail ptr           = *eftail = %12p",
                                  static_cast<void*>(*tail));
    CallHost<nuv::svc::PutPrintf>(nullptr, "ADDEFF: Search the effect chain:");
  }
  // The counter is the position reached, from 1. With three effects in the chain, a match on the
  // second leaves it at 2; no match takes it to 4, and linking the new effect makes it 5.
  state->effect_counter = 1;
  EffectNode* equal = nullptr;
  for (EffectNode* e = *head; e != nullptr; e = e->next) {
    if (trace) TraceEffectNode(e);
    if (CompareEffects(node, e, contrast) == 0) {
      equal = e;
      break;
    }
    state->effect_counter += 1;
  }
  if (equal == nullptr) {
    if (state->effect_counter >= kEffectCountLimit) {
      findings.Add(messages::kTooManyEffects, kEffectCountLimit);
      SetParseStatus(context, completion::kFailed);
      return kChainFull;
    }
    if (trace) {
      CallHost<nuv::svc::PutPrintf>(nullptr, "    New effect -- add it to the effect chain");
      TraceEffectNode(node);
    }
    // In chain_mode 1 an effect with counted members may not be new; one equal to an effect
    // already in the chain is not stopped here.
    if (apply_mode_rules && chain_mode == 1 && TotalMembers(node) > 0) {
      nuv::ParsedStatement* statement = StatementBeingParsed(context);
      findings.Add(state->default_kind == member_kind::kCrossed ? messages::kNoClassEffectsAllowed
                                                                : messages::kNoEffectsAllowed,
                   MessageText{8, statement->name});
      RestoreSavedCount(context, state);
      FreeEffectNode(node);
      SetParseStatus(context, nuv::completion::kStringStore);
      return kChainFailed;
    }
  }
  // This test stands outside the branch for new effects, so a duplicate is refused as well. Added
  // names are kept in the continuous list too, so they count here like data-set variables.
  if (state->constructed_only != 0 && node->kind == kEffectOrdinary && node->continuous.count > 0 &&
      !StepHasEffectStatement(context)) {
    findings.Add(messages::kNeedsEffectStatement);
    FreeEffectNode(node);
    SetParseStatus(context, nuv::completion::kStringStore);
    return kChainFailed;
  }
  if (equal != nullptr) {
    if (trace) {
      CallHost<nuv::svc::PutPrintf>(nullptr, "Duplicate");
      TraceEffectNode(equal);
    }
    *found = equal;
    return kChainDuplicate;
  }
  // An effect over the limit is reported as a duplicate with a null *found, which makes
  // AddBarEffects release it and list nothing. With maximum_order 2, A|B|C loses only A*B*C, whose
  // total is 3.
  if (state->maximum_order > 0 && TotalMembers(node) > state->maximum_order) {
    *found = nullptr;
    return kChainDuplicate;
  }
  *found = node;
  // The caller gets kChainAdded and goes on to name and list the effect, but the chain does not
  // hold it, so a later equal effect will not find it there.
  if (apply_mode_rules && chain_mode == 2) return kChainAdded;
  // Clearing next cuts node off from the list it came from, so a caller walking that list must
  // read next first. *tail is the address of the last link, or of the head when the chain is
  // empty, so one store serves both cases.
  node->next = nullptr;
  **tail = node;
  *tail = &node->next;
  state->effect_counter += 1;
  return kChainAdded;
}

// A crossing X of Y with T: Y's members and T's, unless two nested values
// conflict or a CLASS variable would be both crossed and nested.
EffectNode* CrossEffects(nuv::ProcedureContext* context, EffectParseState* state, const EffectNode* y,
                         const EffectNode* t) {
  EffectNode* x = AllocateEffectNode(state->name_limit);
  if (x == nullptr) return nullptr;
  auto copy = [&](const MemberList& from, int kind_of) {
    for (int i = 0; i < from.count; ++i) {
      AddEffectMember(from.codes[i], x, kind_of, nullptr, context, nullptr);
    }
  };
  // A node keeps codes without their kinds, so the kind is worked out again: added and special
  // names lie at or below their first code. Nested value i belongs to the text at values + i *
  // kNestedValueWidth, and the two must travel together.
  auto add_from = [&](const EffectNode* from) {
    for (int i = 0; i < from->continuous.count; ++i) {
      const std::int32_t c = from->continuous.codes[i];
      AddEffectMember(c, x, c <= kFirstAddedCode ? member_kind::kAddedName : member_kind::kContinuous,
                      nullptr, context, nullptr);
    }
    for (int i = 0; i < from->crossed.count; ++i) {
      const std::int32_t c = from->crossed.codes[i];
      AddEffectMember(c, x, c <= kFirstSpecialCode ? member_kind::kSpecialName : member_kind::kCrossed,
                      nullptr, context, nullptr);
    }
    copy(from->nested, member_kind::kNested);
    for (int i = 0; i < from->nested_value.count; ++i) {
      AddEffectMember(from->nested_value.codes[i], x, member_kind::kNestedValue,
                      from->values + i * kNestedValueWidth, context, nullptr);
    }
  };
  add_from(y);
  x->kind = y->kind;
  // Y's work is copied before T's members go in, so that a discard mark set on x while they are
  // added is not overwritten before the test below.
  x->work = y->work;
  add_from(t);
  bool discard = x->work == kWorkDiscard;
  // Both lists are ordered, so one merge pass finds a variable in both.
  for (int i = 0, j = 0; !discard && i < x->crossed.count && j < x->nested.count;) {
    // The order is negative codes first, going down from -1, then the others going up, as in -2,
    // -5, 0, 3. With crossed {0, 3} and nested {1, 3} the pass skips 0, then 1, then meets 3 in
    // both and discards the crossing.
    const std::int32_t a = x->crossed.codes[i];
    const std::int32_t b = x->nested.codes[j];
    if (a == b) {
      discard = true;
    } else if ((a < 0) != (b < 0) ? a < 0 : (a < 0 ? a > b : a < b)) {
      ++i;
    } else {
      ++j;
    }
  }
  if (discard) {
    FreeEffectNode(x);
    return nullptr;
  }
  // Any other kind of T leaves the kind taken from Y, so a response mark on either side survives
  // the crossing. When both carry one, T's is kept.
  if (t->kind == kEffectWithResponseName) x->kind = kEffectWithResponseName;
  if (t->kind == kEffectResponse) x->kind = kEffectResponse;
  return x;
}

// Works in two steps: code is a position in the first statement's list, and the entry there is the
// data-set variable number. With a list of {7, 2}, code 1 names variable 2. A code out of range or
// a variable without attributes gives empty text and length 0.
const char* VariableNameOf(nuv::ProcedureContext* context, EffectParseState* state, int list_slot,
                           std::int32_t code, int* length) {
  nuv::ParsedStatement* first = FirstStatement(context);
  *length = 0;
  if (first == nullptr || code < 0 || code >= SlotList(first, list_slot)->count) return "";
  nuv::VariableAttributes* attributes = EffectVariableAttributes(context, state,
                                                                 SlotCodes(first, list_slot)[code]);
  if (attributes == nullptr || attributes->name == nullptr) return "";
  *length = attributes->name_length;
  return attributes->name;
}

}  // namespace

int CompareEffects(const EffectNode* a, const EffectNode* b, bool contrast) {
  if (int c = CompareLists(a->continuous, b->continuous); c != 0) return c;
  if (int c = CompareLists(a->crossed, b->crossed); c != 0) return c;
  if (int c = CompareLists(a->nested, b->nested); c != 0) return c;
  if (int c = CompareLists(a->nested_value, b->nested_value); c != 0) return c;
  if (a->value_count != b->value_count) return a->value_count < b->value_count ? -1 : 1;
  for (int i = 0; i < a->value_count; ++i) {
    const int c = std::memcmp(a->values + i * kNestedValueWidth, b->values + i * kNestedValueWidth,
                              kNestedValueWidth);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // In a CONTRAST statement a chain node marked kWorkModelVariant never compares equal, even when
  // a has the same mark, so the contrast gets its own node unless an unmarked equal one is
  // chained. The test looks only at b's mark, so b must be the chain's node.
  if (contrast && (a->kind == b->kind || b->kind == kEffectResponse) && b->work == kWorkModelVariant) {
    return a->work < kWorkModelVariant ? -1 : 1;
  }
  if (a->kind == b->kind) return 0;
  return a->kind < b->kind ? -1 : 1;
}

int ADDEFF(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* node, EffectNode** head,
           EffectNode*** tail, EffectNode** found, int chain_mode, Findings& findings) {
  return AddToChain(context, state, node, head, tail, found, chain_mode, true, findings);
}

// The chain_mode rules are switched off here, while the constructed_only and maximum_order tests
// still run.
int AddEffectToChain(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* node,
                     EffectNode** head, EffectNode*** tail, EffectNode** found, Findings& findings) {
  return AddToChain(context, state, node, head, tail, found, 0, false, findings);
}

EffectOutcome AddBarEffects(nuv::ProcedureContext* context, EffectParseState* state, Findings& findings) {
  // The callers cross only a list they hold: nothing pending means the parse
  // state is broken.
  if (state->pending_head == nullptr) return EndEffectParse(context, completion::kInternalCheck);
  // The expansion is built on a private chain, and only the finished effects go to the state's
  // chain. For A|B|C it grows as A, B, A*B, C, A*C, B*C, A*B*C, which is also the order in which
  // they are handed on.
  EffectNode* local_head = nullptr;
  EffectNode** local_tail = &local_head;
  EffectNode* term = state->pending_head;
  // The pending list is emptied before any work, so every later return leaves it ready for new
  // terms, its tail back at its own head.
  state->pending_head = nullptr;
  state->pending_tail = &state->pending_head;

  EffectNode* next_term = term->next;
  EffectNode* found = nullptr;
  const int first_result = AddEffectToChain(context, state, term, &local_head, &local_tail, &found, findings);
  if (first_result != kChainAdded) FreeEffectNode(term);
  if (first_result == kChainFull) return completion::kFailed;
  for (term = next_term; term != nullptr; term = next_term) {
    next_term = term->next;
    // Marks the end of the chain before term is added. The crossings are appended to the same
    // chain, and without this stop the loop would run on into them. When C comes, last_before is
    // A*B, so C is crossed with A, B and A*B.
    EffectNode* last_before = nullptr;
    for (EffectNode* e = local_head; e != nullptr; e = e->next) last_before = e;
    const int term_result = AddEffectToChain(context, state, term, &local_head, &local_tail, &found,
                                             findings);
    if (term_result == kChainFull) {
      FreeEffectNode(term);
      return completion::kFailed;
    }
    for (EffectNode* y = local_head; y != nullptr && last_before != nullptr; y = y->next) {
      if (y != term) {
        EffectNode* x = CrossEffects(context, state, y, term);
        const int crossed = x != nullptr ? AddEffectToChain(context, state, x, &local_head, &local_tail,
                                                            &found, findings)
                                         : kChainAdded;
        if (crossed != kChainAdded) FreeEffectNode(x);
        if (crossed == kChainFull) return completion::kFailed;
      }
      if (y == last_before) break;
    }
    if (term_result != kChainAdded) FreeEffectNode(term);
  }

  const int slot = EffectListSlot(state);
  for (EffectNode* e = local_head; e != nullptr;) {
    EffectNode* following = e->next;
    EffectNode* chained = nullptr;
    const int result = ADDEFF(context, state, e, &state->chain_head, &state->chain_tail, &chained,
                              state->chain_mode, findings);
    state->current = chained;
    if (result == kChainFull) return completion::kFailed;
    if (result == kChainFailed) return kParseGoesOn;
    if (result == kChainAdded) {
      BuildEffectName(context, state, e, findings);
    } else if (chained != nullptr && chained->kind == kEffectResponse) {
      BuildEffectName(context, state, chained, findings);
    }
    if (chained != nullptr) {
      const EffectOutcome listed = AppendStatementEffect(context, state, StatementBeingParsed(context), slot,
                                                         chained, findings);
      if (listed != kParseGoesOn) return listed;
    }
    // The statement's list holds the chain's node, not e, so releasing e leaves the list intact.
    if (result == kChainDuplicate) FreeEffectNode(e);
    if (ParseFailed(context)) return kParseGoesOn;
    e = following;
  }
  state->current = nullptr;
  return kParseGoesOn;
}

// Does for one effect what the last loop of AddBarEffects does for many, but does not release a
// duplicate: after kChainDuplicate node is still the caller's.
EffectOutcome AddNamedEffect(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* node,
                             std::int32_t variable, int* result, Findings& findings) {
  EffectNode* found = nullptr;
  *result = ADDEFF(context, state, node, &state->chain_head, &state->chain_tail, &found, state->chain_mode,
                   findings);
  if (*result == kChainFull) return completion::kFailed;
  if (*result == kChainFailed) return kParseGoesOn;
  if (*result == kChainAdded) {
    const char* name = "";
    int length = 0;
    if (variable == -1) {
      BuildEffectName(context, state, node, findings);
    } else {
      // Added codes run downward from kFirstAddedCode, so the code two below it reads
      // added_names[2]. Any other code here is the data-set variable number itself, where
      // VariableNameOf starts from a list position.
      if (variable <= kFirstAddedCode) {
        name = state->added_names[kFirstAddedCode - variable];
        length = static_cast<int>(std::strlen(name));
      } else if (nuv::VariableAttributes* a = EffectVariableAttributes(context, state, variable)) {
        name = a->name;
        length = a->name_length;
      }
      if (length + 1 > node->name_capacity) {
        node->name = PoolArray<char>(SecondPool(), length + 1);
        node->name_capacity = length + 1;
      }
      std::memcpy(node->name, name, static_cast<std::size_t>(length));
      node->name[length] = '\0';
      node->name_length = length;
    }
  } else if (found != nullptr && found->kind == kEffectResponse) {
    BuildEffectName(context, state, found, findings);
  }
  if (found != nullptr) {
    const EffectOutcome listed = AppendStatementEffect(context, state, StatementBeingParsed(context),
                                                       EffectListSlot(state), found, findings);
    if (listed != kParseGoesOn) return listed;
  }
  // Here kChainFailed does not mean that node was freed: it may already be chained and listed when
  // the parse is found to have failed.
  if (ParseFailed(context)) *result = kChainFailed;
  return kParseGoesOn;
}

// Collects the parts of the name, shortens the variable names until the whole fits name_limit,
// then writes them out. X and A with B nested and C nested at the value lo give X*A(B C=lo). A
// part is a pointer and a length, so shortening never touches the source text.
void BuildEffectName(nuv::ProcedureContext* context, EffectParseState* state, EffectNode* node,
                     Findings& findings) {
  constexpr int kMaximumParts = 16;
  static constexpr char kLongName[] = "LONGNAME EFFECT";
  static constexpr char kResponseSuffix[] = "_RESPONSE_";
  struct Part {
    const char* text;
    int length;
    bool is_value;
  };
  Part parts[kMaximumParts + 2];
  int part_count = 0;
  auto set_name = [node](const char* text, int length) {
    std::memset(node->name, ' ', static_cast<std::size_t>(node->name_capacity));
    if (length > node->name_capacity - 1) length = node->name_capacity - 1;
    std::memcpy(node->name, text, static_cast<std::size_t>(length));
    node->name[length] = '\0';
    node->name_length = length;
  };
  if (node->kind == kEffectAllParameters) {
    set_name("ALL_PARM", 8);
    return;
  }
  // A nested value takes two parts, its variable name and its text, so A(B=1 C=2) asks for 5.
  // Testing before collecting keeps the parts within the array.
  const int wanted = node->continuous.count + node->crossed.count + node->nested.count +
                     2 * node->nested_value.count + (node->kind == kEffectWithResponseName ? 1 : 0);
  if (wanted > kMaximumParts) {
    findings.Add(messages::kLongName);
    set_name(kLongName, 15);
    return;
  }
  for (int i = 0; i < node->continuous.count; ++i) {
    const std::int32_t c = node->continuous.codes[i];
    Part p{"", 0, false};
    if (c <= kFirstAddedCode) {
      p.text = state->added_names[kFirstAddedCode - c];
      p.length = static_cast<int>(std::strlen(p.text));
    } else {
      p.text = VariableNameOf(context, state, kContinuousListSlot, c, &p.length);
    }
    parts[part_count++] = p;
  }
  for (int i = 0; i < node->crossed.count; ++i) {
    const std::int32_t c = node->crossed.codes[i];
    Part p{"", 0, false};
    if (c <= kFirstSpecialCode) {
      p.text = state->special_names[kFirstSpecialCode - c];
      p.length = static_cast<int>(std::strlen(p.text));
    } else {
      p.text = VariableNameOf(context, state, kClassListSlot, c, &p.length);
    }
    parts[part_count++] = p;
  }
  if (node->kind == kEffectWithResponseName) parts[part_count++] = {kResponseSuffix, 10, false};
  // This and nested_end split the parts into three runs: those before the parenthesis, the nested
  // variables, and the name and value pairs.
  const int leading = part_count;
  for (int i = 0; i < node->nested.count; ++i) {
    Part p{"", 0, false};
    p.text = VariableNameOf(context, state, kClassListSlot, node->nested.codes[i], &p.length);
    parts[part_count++] = p;
  }
  const int nested_end = part_count;
  for (int i = 0; i < node->nested_value.count; ++i) {
    Part name{"", 0, false};
    name.text = VariableNameOf(context, state, kClassListSlot, node->nested_value.codes[i], &name.length);
    parts[part_count++] = name;
    const char* value = node->values + i * kNestedValueWidth;
    // Values are blank-padded to the fixed width; the padding is dropped, and an all-blank value
    // ends with length 0.
    int length = kNestedValueWidth;
    while (length > 0 && value[length - 1] == ' ') --length;
    parts[part_count++] = {value, length, true};
  }
  if (part_count == 0) {
    set_name("Intercept", 9);
    return;
  }
  // Each name is followed by one character. With nesting the last one becomes the closing
  // parenthesis, so A(B) measures 4; without it the last * is dropped, so A*B measures 3.
  const bool has_nesting = node->nested.count + node->nested_value.count > 0;
  auto measure = [&] {
    int total = 0;
    for (int i = 0; i < part_count; ++i) total += parts[i].length + (parts[i].is_value ? 2 : 1);
    // A nested value and its name share "=" and the blank after the value.
    if (!has_nesting) total -= 1;
    return total;
  };
  int length = measure();
  int allowed = 0;
  for (int i = 0; i < part_count; ++i) {
    if (!parts[i].is_value && parts[i].length > allowed) allowed = parts[i].length;
  }
  // Each pass lowers the longest permitted name by one and trims, from the left, the names above
  // it, stopping once the total fits. Names of 10 and 6 joined by * make 17; with name_limit 14
  // the first shrinks to 7 and the second is untouched. Values are not shortened, so long ones can
  // use up the names and lead to the fixed name.
  while (length > state->name_limit) {
    --allowed;
    if (allowed < 1) {
      findings.Add(messages::kLongName);
      set_name(kLongName, 15);
      return;
    }
    for (int i = 0; i < part_count && length > state->name_limit; ++i) {
      if (!parts[i].is_value && parts[i].length > allowed) {
        // No name is more than one above allowed at this point, so this takes off exactly one
        // character.
        parts[i].length = allowed;
        --length;
      }
    }
  }
  // The size rests on name_limit: the measured length is within it by now, but without nesting one
  // extra * is written before it is taken back, so name_limit has to stay below 512.
  char text[512];
  int n = 0;
  auto put = [&](const char* s, int count) {
    std::memcpy(text + n, s, static_cast<std::size_t>(count));
    n += count;
  };
  for (int i = 0; i < leading; ++i) {
    put(parts[i].text, parts[i].length);
    put("*", 1);
  }
  if (!has_nesting) {
    n -= 1;
  } else {
    text[n - 1] = '(';
    for (int i = leading; i < nested_end; ++i) {
      put(parts[i].text, parts[i].length);
      put("*", 1);
    }
    for (int i = nested_end; i < part_count; i += 2) {
      // Only the first pair can follow a nested variable's *, which turns into the blank between
      // them; later pairs already follow a blank.
      if (text[n - 1] == '*') text[n - 1] = ' ';
      put(parts[i].text, parts[i].length);
      put("=", 1);
      put(parts[i + 1].text, parts[i + 1].length);
      put(" ", 1);
    }
    text[n - 1] = ')';
  }
  set_name(text, n);
}

EffectOutcome AppendStatementEffect(nuv::ProcedureContext* context, EffectParseState* state,
                                    nuv::ParsedStatement* statement, int slot, EffectNode* node,
                                    Findings& findings) {
  if (statement == nullptr || statement->slots == nullptr) return kParseGoesOn;
  // Done before the search for an existing entry, so the mark is set even when the effect is
  // already listed. With three CLASS variables, an effect crossing two of them is marked.
  if (state->default_kind == member_kind::kCrossed && StatementNamed(statement, "MODEL") &&
      slot == kResponseCodeSlot) {
    nuv::ParsedStatement* first = FirstStatement(context);
    if (first != nullptr && node->crossed.count != SlotList(first, kClassListSlot)->count) {
      node->work = kWorkClassCountDiffers;
    }
  }
  nuv::GrowableList* list = SlotList(statement, slot);
  auto** items = static_cast<EffectNode**>(list->items);
  // Comparing pointers is enough, because the chain hands back the same node for an equal effect.
  if (!ListsEveryOccurrence(statement)) {
    for (int i = 0; i < list->count; ++i) {
      if (items[i] == node) return kParseGoesOn;
    }
  }
  if (list->count >= kEffectCountLimit) {
    findings.Add(messages::kTooManyEffects, kEffectCountLimit);
    return EndEffectParse(context, completion::kFailed);
  }
  // Capacity goes 0, 10, 20, 40. The list's fields change only after the new array is allocated
  // and filled, so when memory runs out the old list still stands complete.
  if (list->count >= list->capacity) {
    const int capacity = list->capacity == 0 ? kInitialStatementList : list->capacity * 2;
    auto** grown = PoolArray<EffectNode*>(SecondPool(), capacity);
    if (grown == nullptr) return EndEffectParse(context, completion::kOutOfMemory);
    if (list->count > 0)
      std::memcpy(grown, items, sizeof(EffectNode*) * static_cast<std::size_t>(list->count));
    PoolBlockFree(SecondPool(), items);
    list->items = grown;
    list->capacity = capacity;
    items = grown;
  }
  items[list->count++] = node;
  statement->slots[slot].present = 1;
  return kParseGoesOn;
}

void TraceEffectNode(const EffectNode* node) {
  auto put_list = [](const char* heading, const MemberList& list) {
    CallHost<nuv::svc::PutText>(nullptr, heading, -1, 0);
    for (int i = 0; i < list.count; ++i) CallHost<nuv::svc::PutInteger>(nullptr, list.codes[i], 5, -1);
    CallHost<nuv::svc::PutLineEnd>(nullptr, 0);
  };
  CallHost<nuv::svc::PutLineEnd>(nullptr, 0);
  CallHost<nuv::svc::PutText>(nullptr, "Effect ", -1, 5);
  // AddToChain traces a new node before it has been named, hence the test for null.
  CallHost<nuv::svc::PutText>(nullptr, node->name != nullptr ? node->name : "", -1, 0);
  CallHost<nuv::svc::PutText>(nullptr, ": ", -1, 0);
  if (node->kind == kEffectAllParameters) CallHost<nuv::svc::PutText>(nullptr, "ALL_PARMS", -1, 0);
  if (node->kind == kEffectResponse) CallHost<nuv::svc::PutText>(nullptr, "_RESPONSE_", -1, 0);
  CallHost<nuv::svc::PutLineEnd>(nullptr, 0);
  put_list(" Cont  vars:", node->continuous);
  put_list(" Cross vars:", node->crossed);
  put_list(" Nest  vars:", node->nested);
  put_list(" Nestv vars:", node->nested_value);
  CallHost<nuv::svc::PutText>(nullptr, " Nestv values:", -1, 0);
  for (int i = 0; i < node->value_count; ++i) {
    // The values lie end to end at a fixed width, so that width is passed as the length.
    CallHost<nuv::svc::PutText>(nullptr, node->values + i * kNestedValueWidth, kNestedValueWidth, 0);
  }
  CallHost<nuv::svc::PutLineEnd>(nullptr, 0);
}

}  // namespace kestrel

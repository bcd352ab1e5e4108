/*
 * Detects a second option writing a slot that an earlier option of the same statement already
 * wrote, and words the warning for it. The bookkeeping is keyed by record and token addresses, so
 * it must be cleared before another statement is read. ModelOptionSlots maps the number form and
 * the list form of an option onto one slot, so that NLAG=2 and NLAG=(1 4) can be recognised as the
 * same option. Written only reports what it found; logging is a separate call.
 */
#include "host/parser/option_repeats.h"

#include <functional>

#include "host/core/catalogue.h"
#include "host/core/session.h"
#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"

namespace nuvhost {

namespace {

// The catalogue's warning for an option given twice in one statement.
constexpr int kOptionGivenTwiceGroup = 328;
constexpr int kOptionGivenTwiceNumber = 8173;

using kestrel::OptionNumber;
using kestrel::kestrel_options::ModelSlot;

// The number's slot stands first in each pair: ModelOptionSlots returns it as the option's slot
// for either form, so the order matters.
constexpr OptionSlotPair kNumberOrListSlots[] = {
    {OptionNumber(ModelSlot::kNlagSingle), OptionNumber(ModelSlot::kNlag)},
    {OptionNumber(ModelSlot::kArchQSingle), OptionNumber(ModelSlot::kArchQ)},
    {OptionNumber(ModelSlot::kGarchPSingle), OptionNumber(ModelSlot::kGarchP)},
    {OptionNumber(ModelSlot::kChowSingle), OptionNumber(ModelSlot::kChow)},
    {OptionNumber(ModelSlot::kPchowSingle), OptionNumber(ModelSlot::kPchow)},
    {OptionNumber(ModelSlot::kPhillipsSingle), OptionNumber(ModelSlot::kPhillips)},
    {OptionNumber(ModelSlot::kAdfSingle), OptionNumber(ModelSlot::kAdf)},
};
// MERLIN's MODEL record has NLAG= in the same two slots, and none of the
// others: the pairs hold for the MODEL records of both procedures.
static_assert(OptionNumber(ModelSlot::kNlagSingle) ==
                  OptionNumber(kestrel::merlin_options::ModelSlot::kNlagSingle) &&
              OptionNumber(ModelSlot::kNlag) == OptionNumber(kestrel::merlin_options::ModelSlot::kNlag));

}  // namespace

void OptionRepeats::Clear() {
  writers_.clear();
  reported_.clear();
}

OptionRepeats::Write OptionRepeats::Written(const nuv::ParsedStatement* record, int slot,
                                            const SourceToken* option) {
  auto [it, first] = writers_.try_emplace({record, slot}, option);
  if (first || it->second == option) return {};
  // When a later option overwrites two slots of an earlier one, report is true for the first slot
  // and false for the second, because the insert succeeds once per keyword.
  Write write{it->second, reported_.insert(option).second};
  // The later keyword becomes the writer, so a third use is compared with the second one.
  it->second = option;
  return write;
}

OptionSlotPair ModelOptionSlots(int slot) {
  for (const OptionSlotPair& pair : kNumberOrListSlots) {
    if (slot == pair.option) return pair;
    // A list slot gives the number's slot in both fields: once as the option, once as the form not
    // being written.
    if (slot == pair.other) return {pair.option, pair.option};
  }
  return {slot, -1};
}

std::string OptionAsWritten(const SourceToken& keyword, const std::vector<SourceToken>& statement) {
  std::string name = ToUpper(std::string(keyword.text));
  if (!name.empty() && name.back() == '$') name.pop_back();
  // std::less orders pointers into different arrays as well: a keyword of
  // another statement has no next token here.
  const std::less<const SourceToken*> before;
  const SourceToken* first = statement.data();
  if (!before(&keyword, first) && before(&keyword + 1, first + statement.size())) {
    const SourceToken& next = *(&keyword + 1);
    if (next.kind == SourceTokenKind::Punct && next.text == "=") name += "=";
  }
  return name;
}

void WarnOptionRepeated(const SourceToken& earlier, const SourceToken& later,
                        const std::vector<SourceToken>& statement) {
  // Kept in locals because the message call receives raw pointers into both strings.
  const std::string first = OptionAsWritten(earlier, statement);
  const std::string second = OptionAsWritten(later, statement);
  IssueHostMessage(kOptionGivenTwiceGroup, kOptionGivenTwiceNumber, static_cast<int>(first.size()),
                   first.c_str(), earlier.line, earlier.column, static_cast<int>(second.size()),
                   second.c_str(), later.line, later.column);
}

}  // namespace nuvhost

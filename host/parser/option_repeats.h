#pragma once
// An option given twice in one statement (or under two of its names, P= and
// PREDICTED=) writes its slot twice, and the later value replaces the
// earlier one. That must not pass without a word: the user loses an OUTPUT
// variable, a lag order or a limit he wrote. The hard part is telling a
// repeat from one option that writes its slots in several steps (a list
// filled item by item, INMEMCUT= writing its number and its unit, MAXITER=
// of NLOPTIONS writing two slots): every write is credited to the keyword
// that starts the option being read, and only a second keyword writing the
// same slot is a repeat.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/parser/source_tokens.h"
#include "interface/parser_slots.h"

namespace nuvhost {

class OptionRepeats {
 public:
  struct Write {
    // The keyword of the option that wrote the slot before in this
    // statement, when it is another option than the one writing now.
    const SourceToken* earlier = nullptr;
    // Whether the repeat is still to be told (once per later option: an
    // option that writes several slots is one repeat).
    bool report = false;
  };

  // A new statement: nothing is written yet.
  void Clear();
  // `option` (the keyword that starts it) writes `slot` of `record`.
  Write Written(const nuv::ParsedStatement* record, int slot, const SourceToken* option);

 private:
  std::map<std::pair<const nuv::ParsedStatement*, int>, const SourceToken*> writers_;
  std::set<const SourceToken*> reported_;
};

// Options that take one number or a list of numbers (NLAG=2, NLAG=(1 4))
// keep the two forms in two slots of the MODEL record; the procedure reads
// the list when there is one. The slot that stands for the whole option
// (the number's), and the other slot of the pair (-1 when the slot has no
// other form).
struct OptionSlotPair {
  int option = -1;
  int other = -1;
};
OptionSlotPair ModelOptionSlots(int slot);

// The option as written: its keyword in capitals, without a hidden
// spelling's "$", with "=" when "=" follows it (P=, SCHW).
std::string OptionAsWritten(const SourceToken& keyword, const std::vector<SourceToken>& statement);

// Logs that `later` gives the option `earlier` gave (a catalogue warning,
// headed by the statement's place): the later value is the one used.
void WarnOptionRepeated(const SourceToken& earlier, const SourceToken& later,
                        const std::vector<SourceToken>& statement);

}  // namespace nuvhost

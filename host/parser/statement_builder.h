#pragma once
// Performs the grammar actions that the host parser owns (kinds below 39):
// statement records with their option bits and slots, number, variable and
// name lists, labels, data sets, range checks and BY items.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "host/parser/option_repeats.h"
#include "host/parser/parse_session.h"
#include "interface/parser_slots.h"

namespace nuvhost {

// Reports an error at a token (the parser logs it and remembers the step's
// error code).
using ParseErrorReporter = std::function<void(const SourceToken* at, const std::string& message)>;

class StatementBuilder {
 public:
  StatementBuilder(nuv::ProcedureContext* context, ParseSession& session, ParseErrorReporter report);

  // A statement begins and ends (the parser's own bookkeeping around the
  // grammar's actions).
  void BeginStatement(int index);
  void EndStatement();

  void Perform(int kind, std::span<const int> arguments, const HostTokenNode* last_token);
  // Every token the parser matches passes here: values and names for the
  // pending targets of the actions before it.
  // `keyword`: the token was read as a keyword of the grammar.
  void TokenMatched(const HostTokenNode* node, bool keyword);
  // A module action arrived: a list still empty becomes the module's.
  void ModuleActionPerformed();
  // After the last statement: BY variables and default data sets settle.
  void FinishStep();

 private:
  enum class ListElement { None, Code, Number, Name };
  struct ListState {
    int slot = -1;
    ListElement element = ListElement::None;
    bool module_owned = false;
  };
  struct VariableItem {
    bool active = false;
    int form = 1;
    std::string first, last;
    const SourceToken* at = nullptr;
    bool descending = false;
  };
  struct NumberItem {
    bool active = false;
    int stage = 0;  // 0 start value, 1 TO value, 2 BY value
    double start = 0, to = 0, by = 1;
    bool has_to = false;
    const SourceToken* at = nullptr;
  };
  enum class Pending { None, SlotNumber, SlotName, AppendNumber };

  nuv::ParsedStatement* Record();
  nuv::OptionSlot& SlotAt(int n);
  void NewRecord(int slots, const HostTokenNode* last_token);
  // The actions Perform dispatches, one per action kind (or family).
  void StartChain();
  void ContinueProc(const SourceToken* at);
  void SetBit(int bit);
  void ExpectSlotValue(int slot, int second_argument, bool has_second);
  void StartList(int slot, int form);
  void StartVariableItem();
  void SetItemForm(int form, const SourceToken* at);
  void ExpectDataSetName();
  void NumberItemStep(int operation);
  void AppendListCode(int code);
  void StoreLabel(int slot);
  void AppendConstant(int slot, int value);
  void BeginNameItem();
  void EndNameItem(int operation, const SourceToken* at);
  void ByStep(int operation, const SourceToken* at);
  void StartLagTerm(int slot, int regressors_slot, const SourceToken* at);
  void SetSlotNumber(int slot, int value);
  // An option writes `slot` of the statement's record: a second option
  // writing it (another spelling, or the other form of a number-or-list
  // option) is told, and the earlier form is dropped so that the later
  // value is the one used.
  void NoteSlotWrite(int slot);
  void EnsureList(int slot, ListElement element);
  void AppendCode(int slot, std::int32_t code);
  void AppendNumber(int slot, double value);
  void AppendName(int slot, std::string_view name);
  void FlushVariableItem();
  // Whether the statement being built is a CLASS statement.
  bool InClassStatement() const;
  // Notes a CLASS variable of the step; false (and an error) when it was
  // named before.
  bool NoteClassVariable(nuv::Handle data_set, std::int32_t number);
  void FinishNumberItem();
  void StoreValue(double value, const SourceToken* at);
  void OpenDataSet(std::span<const int> arguments, bool only_when_empty);
  void CheckRange(std::span<const int> arguments);
  // A whole number the procedure reads as an int must lie in int's range
  // (the bounds of a range action are 16-bit: they cannot say so).
  void CheckWhole();
  void ExpandNameRange(int slot, const std::string& first, const std::string& last, const SourceToken* at);
  void Error(const SourceToken* at, const std::string& message);
  std::string OptionName() const;
  // "The value V of NAME=", or within a distributed lag "The degree V of the
  // distributed lag x(...)": what a refused number is.
  std::string NumberSubject(double value) const;

  nuv::ProcedureContext* context_;
  ParseSession& session_;
  ParseErrorReporter report_;

  nuv::ParsedStatement* proc_ = nullptr;
  nuv::ParsedStatement* record_ = nullptr;  // the statement's own record
  bool continues_proc_ = false;
  std::vector<int> slot_counts_;  // per record in chain order (parallel to records_)
  std::vector<nuv::ParsedStatement*> records_;
  int statement_index_ = -1;
  const ParsedSourceStatement* statement_ = nullptr;

  ListState list_;
  VariableItem item_;
  NumberItem number_item_;
  Pending pending_ = Pending::None;
  int pending_slot_ = -1;
  bool negate_next_ = false;
  std::optional<double> last_number_;
  bool last_number_refused_ = false;  // CheckWhole refused it: no second error
  const SourceToken* last_number_token_ = nullptr;
  const SourceToken* last_keyword_ = nullptr;
  const SourceToken* option_keyword_ = nullptr;  // the keyword before the last "="
  // The keyword that starts the option being read: a keyword that is not
  // the value after "=" (METHOD in METHOD=ML, SCHW in KPSS=(SCHW)).
  const SourceToken* option_start_ = nullptr;
  bool after_equals_ = false;  // the token matched last is "="
  OptionRepeats repeats_;
  // The distributed-lag term being read, x(length, degree, minimum degree,
  // end): its variable and the position of the number now read (commas
  // seen so far); -1 outside a term.
  std::string lag_term_variable_;
  int lag_term_position_ = -1;
  bool data_set_name_expected_ = false;
  const SourceToken* data_set_name_ = nullptr;
  bool in_data_set_options_ = false;
  std::vector<const SourceToken*> data_set_options_;
  bool name_item_pending_ = false;
  std::string last_name_item_;
  std::string previous_name_item_;
  std::map<const nuv::OptionSlot*, nuv::NameListBlock*> name_tails_;
  // BY statement
  std::vector<std::pair<int, bool>> by_variables_;  // number, descending
  std::vector<std::int32_t> class_variables_;       // the step's CLASS variables so far
  bool by_descending_next_ = false;
  bool by_notsorted_ = false;
  bool by_given_ = false;
  bool in_by_ = false;
  // Data sets: slots whose DATA=/OUT= was tried (no default for them), and
  // whether the input could not be had (its variables are not looked up).
  std::set<int> attempted_slots_;
  bool input_failed_ = false;
  const SourceToken* by_token_ = nullptr;
};

}  // namespace nuvhost

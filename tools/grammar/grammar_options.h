#pragma once
// Collects the names the grammar gives to option bits and option slots and
// writes them as typed enums, one bit enum and one slot enum per statement
// record (PROC, MODEL, OUTPUT, ...). Every action that sets a bit or writes a
// slot must name it (<bit NOINT=2>, <slot MAXITER=7>, or a named template
// argument), so that no reader of a statement needs a hand-kept number.
#include <map>
#include <set>
#include <string>

#include "tools/grammar/grammar_model.h"

namespace grammargen {

// Names of one statement record: name -> number, for bits and for slots,
// and the named values a <set SLOT=n NAME=v> action writes (slot name ->
// value name -> value).
struct StatementOptions {
  std::map<std::string, int> bits;
  std::map<std::string, int> slots;
  std::map<std::string, std::map<std::string, int>> values;
  // The defaults written on the slot actions: slot name -> context ("" for
  // the plain default) -> value as written.
  std::map<std::string, std::map<std::string, std::string>> defaults;
  // The keywords that open the record (empty for a record only continued,
  // as the PROC record is by BY): the statement's kind is read from them.
  std::set<std::string> keywords;
};

// Statement record name ("Proc", "Model", ...) -> its options. A statement
// record is opened by a <statement n> action (named after the rule holding
// it: model_statement -> Model) or continued by <continue_proc> (the record
// of the rule holding <start_chain>).
using OptionNames = std::map<std::string, StatementOptions>;

// Fails with a GrammarError when a bit or slot action has no name, one name
// stands for two numbers in one statement record, or one option of a record
// is given two defaults for one context.
OptionNames CollectOptionNames(const ExpandedGrammar& grammar, const std::string& file);

// The C++ header: enums in namespace kestrel::<space> (<Record>Bit,
// <Record>Slot, and <Record><Slot> for the named values of a slot), the
// markers of the bit and slot enums, and kStatementKeywords, the keyword ->
// StatementKind table (interface/option_names.h; a record the enum does not
// name fails to compile); and for a record whose options have defaults, the
// namespace <record>_default with one constant per default (an integer
// where the grammar writes one, else a double; a context's default adds its
// name: kConvergeEngine) and the table k<Record>Defaults of them all.
std::string OptionNamesHeader(const OptionNames& names, const std::string& grammar_path,
                              const std::string& space);

}  // namespace grammargen

/*
 * Gives parser tests a live session, a way to run one grammar over a step's text, and typed
 * readers for the records that result. SetUp makes the session current and begins a step; Parse
 * then replaces the step source, resets the context and runs the parser, while RecordAction
 * collects the actions passed to the hook. Records, Errors and ActionsOfKind read that state
 * afterwards, and must do so before TearDown ends the step. The slot readers cast untyped item
 * pointers, so a test has to choose the reader that matches the slot's item type.
 */
#pragma once
// Set-up of the statement-parser tests: a session with a WORK library in a
// temporary directory holding small data sets, and a helper that parses a
// step with one of the grammars and keeps what the parser left: the chain
// of statement records, the module actions it handed on, and the log.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/session.h"
#include "host/datasets/data_set_api.h"
#include "host/parser/parse_session.h"
#include "host/parser/statement_parser.h"
#include "host/parser/step_source_api.h"
#include "interface/option_names.h"
#include "interface/parser_slots.h"
#include "kernels/text_routines.h"
#include "procedure/grammar/grammar_builder.h"

namespace nuvhost::testing {

// What the parser left in a statement record, read by the names the
// grammar gives its bits and slots (kestrel_options.h, merlin_options.h).
template <kestrel::OptionBitName B>
bool BitSet(const nuv::ParsedStatement& s, B bit) {
  return nuv::OptionBit(s, kestrel::OptionNumber(bit));
}
template <kestrel::OptionSlotName S>
const nuv::OptionSlot& SlotOf(const nuv::ParsedStatement& s, S slot) {
  return s.slots[kestrel::OptionNumber(slot)];
}
template <kestrel::OptionSlotName S>
bool SlotPresent(const nuv::ParsedStatement& s, S slot) {
  return SlotOf(s, slot).present != 0;
}
template <kestrel::OptionSlotName S>
double SlotNumber(const nuv::ParsedStatement& s, S slot) {
  return SlotOf(s, slot).number;
}
// Reads the items as 32-bit integers. An absent slot counts as zero items whatever its list count
// says, so the result is empty and its item pointer is not read through.
template <kestrel::OptionSlotName S>
std::vector<int> SlotCodes(const nuv::ParsedStatement& s, S slot) {
  const nuv::OptionSlot& o = SlotOf(s, slot);
  const auto* items = static_cast<const std::int32_t*>(o.items);
  return std::vector<int>(items, items + (o.present ? o.list.count : 0));
}
template <kestrel::OptionSlotName S>
std::vector<double> SlotNumbers(const nuv::ParsedStatement& s, S slot) {
  const nuv::OptionSlot& o = SlotOf(s, slot);
  const auto* items = static_cast<const double*>(o.items);
  return std::vector<double>(items, items + (o.present ? o.list.count : 0));
}
// Asks for items 0, 1, 2 and so on until the call returns nonzero, so the block itself decides
// where the list ends and the slot's present flag is not consulted.
template <kestrel::OptionSlotName S>
std::vector<std::string> SlotNames(const nuv::ParsedStatement& s, S slot) {
  std::vector<std::string> names;
  const auto* list = static_cast<const kestrel::CountedStringBlock*>(SlotOf(s, slot).items);
  const char* text = nullptr;
  int length = 0;
  for (int i = 0; kestrel::CountedStringItem(list, i, &text, &length) == 0; ++i) {
    names.emplace_back(text, static_cast<std::size_t>(length));
  }
  return names;
}
// Null items read as an empty string, so this reader alone cannot tell an absent text from an
// empty one.
template <kestrel::OptionSlotName S>
std::string SlotText(const nuv::ParsedStatement& s, S slot) {
  const auto* text = static_cast<const nuv::CountedText*>(SlotOf(s, slot).items);
  return text == nullptr ? std::string() : std::string(text->text, text->length);
}

struct RecordedAction {
  int kind = 0;
  std::vector<int> arguments;
  std::string token;  // the token the action follows
};

class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, which is why the path is kept in a modifiable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "nuv-parser-XXXXXX").string();
    work_ = std::filesystem::path(::mkdtemp(pattern.data()));
    Session::SetCurrent(&session_);
    session_.SetLibrary("WORK", work_.string());
    session_.BeginStep("KESTREL");
    // y and x1..x4 numeric, c and name character, g a grouping variable.
    Write("a.csv", "y,x1,x2,x3,x4,c,g,z,name\n1,2,3,4,5,u,1,0,p\n2,3,4,5,6,v,1,1,q\n3,4,5,6,8,w,2,0,r\n");
  }
  // Data sets are finished and cleanup is run while the step and session still exist; the session
  // stops being current only after that. The directory goes last, and a failure to remove it does
  // not fail the test.
  void TearDown() override {
    FinishStepDataSets(false);
    session_.RunStepCleanup();
    session_.EndStep(0);
    DropParseSession();
    Session::SetCurrent(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
  }

  void Write(const std::string& file, const std::string& text) {
    std::ofstream out(work_ / file, std::ios::binary);
    out << text;
  }

  // Parses the step text with the grammar; returns the number of errors.
  int Parse(const std::string& text, const kestrel::GrammarTableSet& tables, int trace = 0) {
    // Comes first because the parser below is built on the current parse session, which this text
    // supplies.
    SetStepSource(text, 1);
    kestrel::FillGrammarDescriptor(tables, &descriptor_);
    // A fresh context drops the statement chain and error code of an earlier parse, so Records
    // shows the latest one only.
    context_ = nuv::ProcedureContext{};
    context_.action_hook = reinterpret_cast<void*>(&RecordAction);
    Recorder() = this;
    actions_.clear();
    StatementParser parser(descriptor_, &context_, trace, nullptr, *CurrentParseSession());
    return parser.Run();
  }
  int ParseKestrel(const std::string& text) { return Parse(text, kestrel::MainGrammarTables()); }
  int ParseMerlin(const std::string& text) { return Parse(text, kestrel::MerlinGrammarTables()); }

  std::vector<const nuv::ParsedStatement*> Records() const {
    std::vector<const nuv::ParsedStatement*> records;
    for (const nuv::ParsedStatement* s = context_.statements; s != nullptr; s = s->next) records.push_back(s);
    return records;
  }
  // A failed EXPECT does not stop the function, so at() is what prevents a read past the end: it
  // throws for a bad index.
  const nuv::ParsedStatement& Record(std::size_t i) const {
    auto records = Records();
    EXPECT_LT(i, records.size());
    return *records.at(i);
  }
  // The name is a fixed-width field padded with blanks, so it is taken by its size and trimmed
  // from the right.
  static std::string Name(const nuv::ParsedStatement& s) {
    std::string name(s.name, sizeof s.name);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  }
  std::vector<std::string> Errors() {
    std::vector<std::string> errors;
    for (const LogEntry& entry : session_.current_step()->log) {
      if (entry.level == LogLevel::Error) errors.push_back(entry.text);
    }
    return errors;
  }
  // Module actions of one kind, in order.
  std::vector<RecordedAction> ActionsOfKind(int low, int high) const {
    std::vector<RecordedAction> selected;
    for (const RecordedAction& a : actions_) {
      // Both ends are included; passing the same value twice selects a single kind.
      if (a.kind >= low && a.kind <= high) selected.push_back(a);
    }
    return selected;
  }

  // The hook is a plain function without access to the fixture, so Parse leaves the running test
  // here for it. The pointer is shared by all fixtures, which allows one parse at a time.
  static ParserTest*& Recorder() {
    static ParserTest* recorder = nullptr;
    return recorder;
  }
  static int RecordAction(void* /*state*/, nuv::TokenNode* node, nuv::GrammarAction* action) {
    RecordedAction a;
    a.kind = action->kind;
    // Arguments are read as signed 16-bit values, so a word of 0xFFFF is recorded as -1.
    for (int i = 0; i < action->arg_count; ++i)
      a.arguments.push_back(static_cast<std::int16_t>(action->args[i]));
    // The text is copied by length, so the recorded action does not depend on the node afterwards;
    // an action without a node keeps an empty token.
    if (node != nullptr) a.token = std::string(node->text, node->length);
    Recorder()->actions_.push_back(a);
    return 0;
  }

  Session session_;
  std::filesystem::path work_;
  nuv::GrammarDescriptor descriptor_{};
  nuv::ProcedureContext context_{};
  std::vector<RecordedAction> actions_;
};

}  // namespace nuvhost::testing

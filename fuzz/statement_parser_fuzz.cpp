// Feeds random and mutated statement text through the host's statement
// parser with both grammars: tokenizer, table driver, statement records,
// lists, data sets, errors and the module-action hand-over (to a hook that
// reads the node the way the module does). The first byte picks the
// grammar; the rest is the step's text after "PROC name".
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/core/session.h"
#include "host/datasets/data_set_api.h"
#include "host/parser/parse_session.h"
#include "host/parser/statement_parser.h"
#include "host/parser/step_source_api.h"
#include "interface/parser_slots.h"
#include "procedure/grammar/grammar_builder.h"

namespace {

std::filesystem::path g_work;

int ReadNode(void* /*state*/, nuv::TokenNode* node, nuv::GrammarAction* action) {
  if (node == nullptr || action == nullptr) return 0;
  volatile std::size_t sum = 0;
  for (std::uint16_t i = 0; i < node->length; ++i) sum = sum + static_cast<unsigned char>(node->text[i]);
  for (int i = 0; i < action->arg_count && i < 8; ++i) sum = sum + action->args[i];
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::string pattern = (std::filesystem::temp_directory_path() / "nuv-parser-fuzz-XXXXXX").string();
  g_work = std::filesystem::path(::mkdtemp(pattern.data()));
  std::ofstream(g_work / "a.csv") << "y,x1,x2,x3,c,g\n1,2,3,4,u,1\n2,3,4,5,v,2\n";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool merlin = (data[0] & 1) != 0;
  const std::string text = std::string(merlin ? "proc merlin " : "proc kestrel ") +
                           std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  nuvhost::Session session;
  nuvhost::Session::SetCurrent(&session);
  session.SetLibrary("WORK", g_work.string());
  session.BeginStep(merlin ? "MERLIN" : "KESTREL");
  nuvhost::SetStepSource(text, 1);
  nuv::GrammarDescriptor descriptor{};
  kestrel::FillGrammarDescriptor(merlin ? kestrel::MerlinGrammarTables() : kestrel::MainGrammarTables(),
                                 &descriptor);
  nuv::ProcedureContext context{};
  context.action_hook = reinterpret_cast<void*>(&ReadNode);
  nuvhost::StatementParser parser(descriptor, &context, 0, nullptr, *nuvhost::CurrentParseSession());
  parser.Run();
  nuvhost::FinishStepDataSets(false);
  session.RunStepCleanup();
  session.EndStep(0);
  nuvhost::DropParseSession();
  nuvhost::Session::SetCurrent(nullptr);
  // Output data sets the input named are discarded above; nothing else is
  // written to the library.
  return 0;
}

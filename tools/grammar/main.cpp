// Grammar table generator: reads a statement grammar and writes the C++
// source of its parser tables and the header of its option names. Usage:
//   kestrel_grammargen <grammar file> <table set name> <output .cpp> <output .h>
//                      <output options .h>
// Fails (exit status 1, message on standard error) when the grammar is not
// well formed or not LL(1), so that the build stops.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/grammar/grammar_expander.h"
#include "tools/grammar/grammar_options.h"
#include "tools/grammar/grammar_reader.h"
#include "tools/grammar/grammar_tables.h"

namespace {

template <typename T>
void WriteArray(std::ostream& out, const char* type, const std::string& name, const std::vector<T>& values) {
  out << "alignas(8) const " << type << " " << name << "[] = {";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    out << " " << static_cast<long long>(values[i]) << ",";
  }
  if (values.empty()) out << "0";
  out << "\n};\n";
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteIfChanged(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream old;
    old << in.rdbuf();
    if (old.str() == text) return true;
  }
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: " << argv[0] << " <grammar> <table set name> <out.cpp> <out.h> <options.h>\n";
    return 2;
  }
  const std::string grammar_path = argv[1];
  const std::string set_name = argv[2];
  try {
    grammargen::GrammarSource source = grammargen::ReadGrammar(grammar_path);
    grammargen::ExpandedGrammar grammar = grammargen::ExpandGrammar(source);
    grammargen::GrammarTablesOut t = grammargen::BuildTables(grammar, grammar_path);
    const grammargen::OptionNames options = grammargen::CollectOptionNames(grammar, grammar_path);
    // kestrel.grammar -> namespace kestrel_options
    std::string space = BaseName(grammar_path);
    space = space.substr(0, space.find('.')) + "_options";
    const std::string prefix = "k" + set_name;

    std::ostringstream header;
    header << "#pragma once\n// Generated from " << grammar_path << " by kestrel_grammargen; do not edit.\n"
           << "#include \"procedure/grammar/grammar_tables.h\"\n\nnamespace kestrel {\n\n"
           << "extern const GrammarTableSet " << prefix << "GrammarTables;\n\n}  // namespace kestrel\n";

    std::ostringstream body;
    body << "// Generated from " << grammar_path << " by kestrel_grammargen; do not edit.\n"
         << "#include \"procedure/grammar/" << BaseName(argv[4])
         << "\"\n\n#include <cstdint>\n\nnamespace kestrel {\n\nnamespace {\n\n";
    // The keyword spellings, for messages and traces.
    body << "// Keywords (number: spelling):\n";
    for (std::size_t i = 0; i < t.keywords.size(); ++i) {
      body << "//   " << i + 1 << ": " << t.keywords[i] << "\n";
    }
    body << "// Nonterminals (number: name):\n";
    for (std::size_t i = 0; i < grammar.nonterminal_names.size(); ++i) {
      body << "//   " << t.keyword_count + 1 + static_cast<int>(i) << ": " << grammar.nonterminal_names[i]
           << "\n";
    }
    WriteArray(body, "std::int16_t", "kT1", t.t1);
    WriteArray(body, "std::uint16_t", "kT2", t.t2);
    WriteArray(body, "std::uint16_t", "kT3", t.t3);
    WriteArray(body, "std::int16_t", "kT4", t.t4);
    WriteArray(body, "std::int16_t", "kT5", t.t5);
    WriteArray(body, "std::uint16_t", "kT6", t.t6);
    WriteArray(body, "std::int16_t", "kT7", t.t7);
    WriteArray(body, "std::int16_t", "kT8", t.t8);
    WriteArray(body, "std::uint8_t", "kT9", t.t9);
    WriteArray(body, "std::uint16_t", "kT10", t.t10);
    WriteArray(body, "std::uint16_t", "kT11", t.t11);
    WriteArray(body, "std::uint8_t", "kT12", t.t12);
    WriteArray(body, "std::uint8_t", "kT13", t.t13);
    WriteArray(body, "std::uint16_t", "kT14", t.t14);
    WriteArray(body, "std::uint16_t", "kT15", t.t15);
    body << "\n}  // namespace\n\nconst GrammarTableSet " << prefix << "GrammarTables = {\n"
         << "    " << t.keyword_count << ",  // keywords, token classes and end marker included\n"
         << "    " << grammar.nonterminal_names.size() << ",  // nonterminals\n"
         << "    " << t.t2.size() << ",  // rules\n"
         << "    " << t.t6.size() << ",  // actions\n"
         << "    {kT1, kT2, kT3, kT4, kT5, kT6, kT7, kT8, kT9, kT10, kT11, kT12, kT13, kT14, kT15},\n"
         << "    {" << t.t1.size() << ", " << t.t2.size() << ", " << t.t3.size() << ", " << t.t4.size()
         << ", " << t.t5.size() << ", " << t.t6.size() << ", " << t.t7.size() << ", " << t.t8.size() << ", "
         << t.t9.size() << ", " << t.t10.size() << ", " << t.t11.size() << ", " << t.t12.size() << ", "
         << t.t13.size() << ", " << t.t14.size() << ", " << t.t15.size()
         << "},\n};\n\n}  // namespace kestrel\n";

    if (!WriteIfChanged(argv[4], header.str()) || !WriteIfChanged(argv[3], body.str()) ||
        !WriteIfChanged(argv[5], grammargen::OptionNamesHeader(options, grammar_path, space))) {
      std::cerr << "kestrel_grammargen: cannot write the outputs\n";
      return 1;
    }
    std::printf("%s: %d keywords, %zu nonterminals, %zu rules, %zu actions, T4 %zu entries\n",
                grammar_path.c_str(), t.keyword_count, grammar.nonterminal_names.size(), t.t2.size(),
                t.t6.size(), t.t4.size());
  } catch (const grammargen::GrammarError& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

/*
 * Expands each variance-process marker in a grammar's text into quoted keyword alternatives taken
 * from the process registry. The registry is reduced at compile time to a constant array; the
 * splicer copies the text around each marker and passes the slot argument inside it to the
 * function that builds the alternatives. No state is kept between calls.
 */
#include "tools/grammar/process_alternatives.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "tools/grammar/grammar_reader.h"
#include "variance/processes/process_registry.h"

namespace grammargen {

namespace {

// What the grammar needs of a process, copied out of the registry while
// compiling: the generator reads no recursion, so it links none.
struct ProcessKeywords {
  int type_value = 0;
  std::string_view value_name;
  std::array<std::string_view, kestrel::variance::kMostTypeSpellings> spellings{};
};

constexpr std::size_t kProcessCount = kestrel::variance::kVarianceProcesses.size();

consteval std::array<ProcessKeywords, kProcessCount> KeywordsOfRegistry() {
  std::array<ProcessKeywords, kProcessCount> out{};
  for (std::size_t i = 0; i < kProcessCount; ++i) {
    const kestrel::variance::VarianceProcess& process = kestrel::variance::kVarianceProcesses[i];
    out[i] = {process.selection.type_value, process.type_name, process.selection.spellings};
  }
  return out;
}

constexpr std::array<ProcessKeywords, kProcessCount> kProcessKeywords = KeywordsOfRegistry();

constexpr std::string_view kMarkerOpen = "{variance_processes ";

}  // namespace

std::string VarianceProcessAlternatives(const std::string& slot_argument) {
  std::array<ProcessKeywords, kProcessCount> by_value = kProcessKeywords;
  // The sort is stable, so processes that share a value stay in registry order and the generated
  // text is reproducible.
  std::stable_sort(by_value.begin(), by_value.end(), [](const ProcessKeywords& a, const ProcessKeywords& b) {
    return a.type_value < b.type_value;
  });
  std::string text;
  for (const ProcessKeywords& process : by_value) {
    if (process.type_value == 0) continue;  // plain GARCH: its kinds are written in the grammar
    for (const std::string_view spelling : process.spellings) {
      // The spellings array has a fixed size; an unused, empty entry would otherwise become an
      // empty quoted keyword.
      if (spelling.empty()) continue;
      if (!text.empty()) text += " | ";
      // With slot argument S=1, spelling X, value name N and value 3 this appends "X" <set S=1
      // N=3>.
      text += "\"" + std::string(spelling) + "\" <set " + slot_argument + " " +
              std::string(process.value_name) + "=" + std::to_string(process.type_value) + ">";
    }
  }
  return text;
}

std::string SpliceVarianceProcesses(const std::string& text, const std::string& file) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(kMarkerOpen); at != std::string::npos; at = text.find(kMarkerOpen, from)) {
    const std::size_t close = text.find('}', at);
    const std::size_t line_end = text.find('\n', at);
    // A brace found on a later line belongs to other text; a last line without a newline is still
    // accepted.
    if (close == std::string::npos || (line_end != std::string::npos && close > line_end)) {
      throw GrammarError(file + ": {variance_processes SLOT=n} not closed on its line");
    }
    const std::size_t argument = at + kMarkerOpen.size();
    out.append(text, from, at - from);
    out += VarianceProcessAlternatives(text.substr(argument, close - argument));
    // The search resumes in the source text after the brace, so inserted alternatives are not
    // scanned again.
    from = close + 1;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace grammargen

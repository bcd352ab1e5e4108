#include "host/core/catalogue.h"

#include <cctype>
#include <map>
#include <sstream>
#include <utility>

#include "host/core/host_format.h"
#include "host/core/message_subjects.h"
#include "host/core/session.h"

namespace nuvhost {

extern const char* const kCatalogueText;

namespace {

LogLevel ParseLevel(const std::string& word) {
  if (word == "ERROR" || word == "FAULT") return LogLevel::Error;
  if (word == "WARNING") return LogLevel::Warning;
  return LogLevel::Note;
}

const std::map<std::pair<int, int>, CatalogueEntry>& Catalogue() {
  static const std::map<std::pair<int, int>, CatalogueEntry> catalogue = [] {
    std::map<std::pair<int, int>, CatalogueEntry> entries;
    std::istringstream lines(kCatalogueText);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      // A line may begin with the name the module knows the message by.
      if (std::isalpha(static_cast<unsigned char>(line[0]))) {
        std::string name;
        fields >> name;
      }
      CatalogueEntry entry;
      std::string level;
      if (!(fields >> entry.group >> entry.number >> level)) continue;
      entry.level = ParseLevel(level);
      entry.ends_step = level == "FAULT";
      std::getline(fields >> std::ws, entry.text);
      entries[{entry.group, entry.number}] = entry;
    }
    return entries;
  }();
  return catalogue;
}

}  // namespace

const CatalogueEntry* FindMessage(int group, int number) {
  const auto& catalogue = Catalogue();
  auto it = catalogue.find({group, number});
  return it == catalogue.end() ? nullptr : &it->second;
}

bool EndsStepFailed(const LogEntry& entry) {
  if (entry.level != LogLevel::Error) return false;
  if (entry.group < 0) return true;
  const CatalogueEntry* message = FindMessage(entry.group, entry.number);
  return message != nullptr && message->ends_step;
}

std::string FormatMessage(int group, int number, std::va_list args) {
  const CatalogueEntry* entry = FindMessage(group, number);
  if (entry == nullptr) {
    return "Message " + std::to_string(group) + "/" + std::to_string(number) +
           " (no text in this host's catalogue).";
  }
  return FormatHostText(entry->text.c_str(), args, TextArguments::LengthPointer);
}

std::string FormatMessageNoArgs(int group, int number) {
  const CatalogueEntry* entry = FindMessage(group, number);
  if (entry == nullptr) {
    return "Message " + std::to_string(group) + "/" + std::to_string(number) +
           " (no text in this host's catalogue).";
  }
  return entry->text;
}

namespace {

// Parsing happens inside a session; without one there is no place.
std::string MessagePlace() {
  return Session::HasCurrent() ? Session::Current().message_place() : std::string();
}

// Messages whose first argument is a variable name (as length, pointer):
// the statement keyword that names the variable, and whether the message
// says that a character variable must be numeric.
struct VariableMessage {
  int group;
  int number;
  const char* statement;
  bool character_used_as_number;
  const char* other_statement = nullptr;  // looked at when `statement` names none
  bool not_in_data = false;               // the message says the variable is not in the data set
};

constexpr VariableMessage kVariableMessages[] = {
    {174, 6, "MODEL", false, nullptr, true},     // not in the input data set
    {174, 8, "MODEL", true},                     // character where a number is needed
    {174, 13, "MODEL", false, nullptr, true},    // not in the input data set
    {328, 358, "MODEL", true},                   // character dependent variable
    {688, 2009, "MODEL", false, nullptr, true},  // dependent variable not in the data set
    // A hypothesis or restriction on a name that is not a parameter.
    {720, 71, "TEST", false, "RESTRICT"},
    // MERLIN's RESTRICT and TEST on a name that is not a regressor, or on
    // a variable with a distributed lag; its OUTPUT TRANSFORM= variable.
    {328, 54, "RESTRICT", false},
    {328, 55, "RESTRICT", false},
    {328, 332, "TEST", false},
    {328, 333, "TEST", false},
    {328, 8149, "OUTPUT", false},
};

const VariableMessage* VariableMessageOf(int group, int number) {
  for (const VariableMessage& m : kVariableMessages) {
    if (m.group == group && m.number == number) return &m;
  }
  return nullptr;
}

}  // namespace

void SetMessagePlace(std::string place) {
  if (Session::HasCurrent()) Session::Current().message_place() = std::move(place);
}

void IssueMessage(int group, int number, std::va_list args) {
  const CatalogueEntry* entry = FindMessage(group, number);
  const LogLevel level = entry != nullptr ? entry->level : LogLevel::Note;
  std::va_list first_argument;
  va_copy(first_argument, args);
  std::string text = FormatMessage(group, number, args);
  std::string place = level != LogLevel::Note ? MessagePlace() : std::string();
  if (const VariableMessage* about = entry != nullptr ? VariableMessageOf(group, number) : nullptr) {
    const int length = va_arg(first_argument, int);
    const char* name = va_arg(first_argument, const char*);
    const std::string variable = name != nullptr && length > 0
                                     ? std::string(name, static_cast<std::size_t>(length))
                                     : std::string();
    if (place.empty()) place = PlaceOfStatementNaming(about->statement, variable);
    if (place.empty() && about->other_statement != nullptr)
      place = PlaceOfStatementNaming(about->other_statement, variable);
    if (about->not_in_data) {
      // "model y = x1 x2" above "run;" reads RUN as a variable: the place
      // that helps is RUN's line, with what went wrong.
      if (std::optional<StatementWordReadAsVariable> misread = StepWordReadAsVariable(about->statement,
                                                                                      variable)) {
        place = misread->place;
        text += " " + misread->explanation;
      }
    }
    if (about->character_used_as_number) {
      const std::string origin = CharacterValueOrigin(variable);
      if (!origin.empty()) text += " " + origin;
    }
  }
  va_end(first_argument);
  if (!place.empty()) text = place + ": " + text;
  Session::Current().Log(level, text, group, number);
}

void IssueHostMessage(int group, int number, ...) {
  std::va_list args;
  va_start(args, number);
  IssueMessage(group, number, args);
  va_end(args);
}

}  // namespace nuvhost

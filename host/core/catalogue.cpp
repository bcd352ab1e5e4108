#include "host/core/catalogue.h"

#include <map>
#include <sstream>
#include <utility>

#include "host/core/host_format.h"

namespace nuvhost {

extern const char* const kCatalogueText;

namespace {

LogLevel ParseLevel(const std::string& word) {
  if (word == "ERROR") return LogLevel::Error;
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
      CatalogueEntry entry;
      std::string level;
      if (!(fields >> entry.group >> entry.number >> level)) continue;
      entry.level = ParseLevel(level);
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

void IssueMessage(int group, int number, std::va_list args) {
  const CatalogueEntry* entry = FindMessage(group, number);
  const LogLevel level = entry != nullptr ? entry->level : LogLevel::Note;
  Session::Current().Log(level, FormatMessage(group, number, args), group, number);
}

}  // namespace nuvhost

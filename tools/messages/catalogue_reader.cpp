#include "tools/messages/catalogue_reader.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace messagegen {

namespace {

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
  throw CatalogueError(file + ":" + std::to_string(line) + ": " + what);
}

bool IsIdentifier(const std::string& word) {
  if (word.empty() || !std::isupper(static_cast<unsigned char>(word[0]))) return false;
  for (const char c : word) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IsNumber(const std::string& word) {
  if (word.empty()) return false;
  for (const char c : word) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

char KindLetter(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::kInt:
      return 'd';
    case ArgumentKind::kText:
      return 's';
    case ArgumentKind::kDouble:
      return 'g';
  }
  return '?';
}

const char* KindName(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::kInt:
      return "message_argument::Int";
    case ArgumentKind::kText:
      return "message_argument::Text";
    case ArgumentKind::kDouble:
      return "message_argument::Double";
  }
  return "";
}

}  // namespace

std::vector<ArgumentKind> TextArguments(const std::string& text) {
  std::vector<ArgumentKind> kinds;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 >= text.size()) throw CatalogueError("a '%' ends the text");
    const char directive = text[++i];
    switch (directive) {
      case '%':
        break;
      case 'd':
        kinds.push_back(ArgumentKind::kInt);
        break;
      case 's':
        kinds.push_back(ArgumentKind::kText);
        break;
      case 'g':
      case 'f':
      case 'e':
        kinds.push_back(ArgumentKind::kDouble);
        break;
      default:
        throw CatalogueError(std::string("the directive '%") + directive + "' is not one the host formats");
    }
  }
  return kinds;
}

std::vector<CatalogueLine> ReadCatalogue(const std::string& contents, const std::string& file) {
  std::vector<CatalogueLine> lines;
  std::map<std::pair<int, int>, int> line_of_message;
  std::map<std::string, int> line_of_name;
  std::istringstream input(contents);
  std::string text;
  int number = 0;
  while (std::getline(input, text)) {
    ++number;
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    CatalogueLine line;
    line.line = number;
    std::string first;
    std::string second;
    std::string third;
    fields >> first;
    if (first.empty()) continue;
    if (!IsNumber(first)) {
      if (!IsIdentifier(first)) Fail(file, number, "'" + first + "' is neither a group nor a name");
      line.name = first;
      fields >> first;
    }
    fields >> second >> line.level;
    if (!IsNumber(first) || !IsNumber(second)) Fail(file, number, "a line needs a group and a number");
    line.group = std::stoi(first);
    line.number = std::stoi(second);
    if (line.level != "NOTE" && line.level != "WARNING" && line.level != "ERROR" && line.level != "FAULT") {
      Fail(file, number, "the level '" + line.level + "' is not NOTE, WARNING, ERROR or FAULT");
    }
    std::getline(fields >> std::ws, line.text);
    try {
      line.arguments = TextArguments(line.text);
    } catch (const CatalogueError& error) {
      Fail(file, number, error.what());
    }
    const auto [message, message_added] = line_of_message.emplace(std::make_pair(line.group, line.number),
                                                                  number);
    if (!message_added) {
      Fail(file, number,
           std::to_string(line.group) + "/" + std::to_string(line.number) + " is given on line " +
               std::to_string(message->second) + " too");
    }
    if (!line.name.empty()) {
      const auto [name, name_added] = line_of_name.emplace(line.name, number);
      if (!name_added)
        Fail(file, number,
             "the name " + line.name + " is given on line " + std::to_string(name->second) + " too");
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string IdentifierHeader(const std::vector<CatalogueLine>& lines, const std::string& file) {
  std::ostringstream out;
  out << "#pragma once\n"
      << "// Generated from " << file << " by kestrel_messagegen; do not edit.\n"
      << "// Each named catalogue message as a typed identifier: its group, its\n"
      << "// number and the arguments its text reads.\n"
      << "#include <algorithm>\n"
      << "#include <string_view>\n\n"
      << "#include \"module/host/catalogue_message.h\"\n\n"
      << "namespace kestrel::detail {\n\n"
      << "// Every catalogue message, ordered by group and number, with the letters\n"
      << "// of the arguments its text reads.\n"
      << "struct CatalogueSignature {\n"
      << "  int group;\n"
      << "  int number;\n"
      << "  std::string_view kinds;\n"
      << "};\n\n"
      << "inline constexpr CatalogueSignature kCatalogueSignatures[] = {\n";
  std::vector<const CatalogueLine*> ordered;
  for (const CatalogueLine& line : lines) ordered.push_back(&line);
  std::sort(ordered.begin(), ordered.end(), [](const CatalogueLine* a, const CatalogueLine* b) {
    return a->group != b->group ? a->group < b->group : a->number < b->number;
  });
  for (const CatalogueLine* line : ordered) {
    std::string kinds;
    for (const ArgumentKind kind : line->arguments) kinds += KindLetter(kind);
    out << "    {" << line->group << ", " << line->number << ", \"" << kinds << "\"},\n";
  }
  out << "};\n\n"
      << "consteval bool IsCatalogued(int group, int number, std::string_view kinds) {\n"
      << "  const auto* end = kCatalogueSignatures + std::size(kCatalogueSignatures);\n"
      << "  const auto* found = std::lower_bound(kCatalogueSignatures, end, CatalogueSignature{group, "
         "number, {}},\n"
      << "                                       [](const CatalogueSignature& a, const CatalogueSignature& "
         "b) {\n"
      << "                                         return a.group != b.group ? a.group < b.group : a.number "
         "< b.number;\n"
      << "                                       });\n"
      << "  return found != end && found->group == group && found->number == number && found->kinds == "
         "kinds;\n"
      << "}\n\n"
      << "}  // namespace kestrel::detail\n\n"
      << "namespace kestrel::messages {\n";
  for (const CatalogueLine& line : lines) {
    if (line.name.empty()) continue;
    out << "\n// " << line.group << "/" << line.number << " " << line.level << ": " << line.text << "\n"
        << "inline constexpr CatalogueMessage<";
    for (std::size_t i = 0; i < line.arguments.size(); ++i) {
      out << (i == 0 ? "" : ", ") << KindName(line.arguments[i]);
    }
    out << "> k" << line.name << "{detail::kFromCatalogue, " << line.group << ", " << line.number << "};\n";
  }
  out << "\n}  // namespace kestrel::messages\n";
  return out.str();
}

}  // namespace messagegen

// The field table at the end of optimizer/context/context_parts.h names
// every field of the context's parts exactly once, with the part that holds
// it: a field added, moved or removed without its row fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string ReadPartsHeader() {
  const std::filesystem::path path = std::filesystem::path(KESTREL_SOURCE_DIR) / "optimizer" / "context" /
                                     "context_parts.h";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// field -> part, from the member declarations of each `struct Part { ... };`.
std::map<std::string, std::string> DeclaredFields(const std::string& header) {
  std::map<std::string, std::string> fields;
  const std::regex part_block(R"(struct (\w+) \{([^]*?)\n\};)");
  const std::regex member(R"(\n  (?:const )?[\w:]+(?:<[^>\n]*>)?\*? (\w+)(?: = [^;]*)?;)");
  for (std::sregex_iterator p(header.begin(), header.end(), part_block), end; p != end; ++p) {
    const std::string body = (*p)[2].str();
    for (std::sregex_iterator m(body.begin(), body.end(), member); m != end; ++m) {
      EXPECT_TRUE(fields.emplace((*m)[1].str(), (*p)[1].str()).second) << "declared twice: " << (*m)[1];
    }
  }
  return fields;
}

// field -> part, from the rows of the field table.
std::map<std::string, std::string> TableRows(const std::string& header) {
  std::map<std::string, std::string> rows;
  const std::size_t start = header.find("// ---- Field table ----");
  EXPECT_NE(start, std::string::npos);
  if (start == std::string::npos) return rows;
  const std::string table = header.substr(start);
  const std::regex row(R"(\n//   (\w+) +(\w+) +\S[^\n]*)");
  for (std::sregex_iterator r(table.begin(), table.end(), row), end; r != end; ++r) {
    if ((*r)[1] == "field") continue;  // the heading
    EXPECT_TRUE(rows.emplace((*r)[1].str(), (*r)[2].str()).second) << "listed twice: " << (*r)[1];
  }
  return rows;
}

TEST(ContextFieldTable, ListsEveryFieldOnceWithItsPart) {
  const std::string header = ReadPartsHeader();
  ASSERT_FALSE(header.empty());
  const std::map<std::string, std::string> declared = DeclaredFields(header);
  const std::map<std::string, std::string> listed = TableRows(header);
  // The parts hold 192 fields (context_parts.md counts them per part).
  EXPECT_EQ(declared.size(), 192u);
  for (const auto& [field, part] : declared) {
    const auto row = listed.find(field);
    if (row == listed.end()) {
      ADD_FAILURE() << "no table row for " << part << "::" << field;
    } else {
      EXPECT_EQ(row->second, part) << field;
    }
  }
  for (const auto& [field, part] : listed) {
    EXPECT_TRUE(declared.count(field) != 0) << "table row without a field: " << field << " (" << part << ")";
  }
}

}  // namespace

/*
 * Trims the padding from a statement's name and looks it up by exact match, first in the KESTREL
 * keyword table and then in the MERLIN one; the scan after a MODEL statement uses the same lookup
 * on each record it passes.
 */
#include "procedure/settings/statement_kind.h"

#include <span>
#include <string_view>

#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "interface/statements.h"

namespace kestrel {

namespace {

StatementKind KindInTable(std::string_view name, std::span<const StatementKeyword> table) {
  for (const StatementKeyword& entry : table) {
    if (name == entry.keyword) return entry.kind;
  }
  return StatementKind::kOther;
}

}  // namespace

StatementKind KindOf(const nuv::ParsedStatement& statement) {
  // The name is blank-padded (and may be cut at the record's width).
  std::string_view name(statement.name, sizeof statement.name);
  // The explicit length 2 keeps the NUL in the set, so both blanks and NULs are trimmed: "MODEL"
  // and three blanks compare as five characters, and a name of padding alone becomes empty.
  const std::size_t end = name.find_last_not_of(std::string_view(" \0", 2));
  name = end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1);
  const StatementKind kind = KindInTable(name, kestrel_options::kStatementKeywords);
  return kind != StatementKind::kOther ? kind : KindInTable(name, merlin_options::kStatementKeywords);
}

bool StatementFollowsModel(const nuv::ParsedStatement& model, StatementKind kind) {
  for (const nuv::ParsedStatement* s = model.next; s != nullptr; s = s->next) {
    const StatementKind next = KindOf(*s);
    // Tested before the match, so asking for kModel itself gives false.
    if (next == StatementKind::kModel) return false;
    if (next == kind) return true;
  }
  return false;
}

}  // namespace kestrel

#pragma once
// The kind of a statement record, read from the keyword the host names it by
// (through the grammars' keyword tables), so that no reader tests a letter.
#include "interface/option_names.h"

namespace nuv {
struct ParsedStatement;
}

namespace kestrel {

// kOther for a name neither grammar opens a record with.
StatementKind KindOf(const nuv::ParsedStatement& statement);

inline bool IsStatement(const nuv::ParsedStatement& statement, StatementKind kind) {
  return KindOf(statement) == kind;
}

// A statement of the kind after this MODEL statement, before the next one.
bool StatementFollowsModel(const nuv::ParsedStatement& model, StatementKind kind);

}  // namespace kestrel

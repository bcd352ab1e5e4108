#pragma once
// The row routines of a design context: start a pass, move to the next
// observation, fetch fields by letters through the host's read layouts.
#include "design/design_context.h"

namespace kestrel {

int StartRows(DesignContext* context);
int StartRowsViaHost(DesignContext* context);
int ReadNextRow(DesignContext* context);
int ReadNextRowViaHost(DesignContext* context);
int FetchRowByLetters(DesignContext* context, const char* letters, const FetchTargets* targets);
void BuildRowLayout(DesignContext* context, int mode);

// True when the variable's type is character.
inline bool IsCharacter(const nuv::VariableAttributes* variable) {
  return variable != nullptr && variable->type == nuv::kVariableCharacter;
}

}  // namespace kestrel

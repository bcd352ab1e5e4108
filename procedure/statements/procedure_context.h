#pragma once
// The step's procedure context: made once per step by the handler and hung on
// the host's task record, where the host's parser and the module's grammar
// callbacks find it.
#include "interface/statements.h"

namespace kestrel {

// Makes the context, registers it with the session and reads the DEBUG
// option's SYN and SEM traces.
nuv::ProcedureContext* CreateProcedureContext();

// The context of the running step (null before CreateProcedureContext).
nuv::ProcedureContext* CurrentProcedureContext();

}  // namespace kestrel

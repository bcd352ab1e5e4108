#pragma once
// Writes the catalogue messages the routines below the procedure layer
// report (module/host/reported_message.h) to the log, as the host's message
// service takes them.
#include "module/host/findings.h"
#include "module/host/reported_message.h"

namespace kestrel {

// Writes one message; returns what the host's message service returned.
int WriteReportedMessage(const ReportedMessage& message);

// Issues the findings a routine below the procedure handed back, in the
// order it found them, each as the host's message service takes it (a
// failed host call as the host's text of its status).
void IssueFindings(const Findings& findings);

// Issues the findings and empties the list: for a list that the routines
// below keep adding to over several calls, issued at each point where the
// procedure writes output or messages of its own.
void IssuePendingFindings(Findings& findings);

// The receiver the procedure hands to work below it that prints as it goes:
// each phase's findings are issued when the phase hands them over.
FindingsReceiver IssuingReceiver();

// The sink the procedure hands to the routines it calls: every message is
// written to the log when it is reported.
MessageSink LogMessageSink();

// The internal error of a model whose estimation was handed no routine for
// a stage it needs (null: none).
void WriteMissingStageError(const char* stage);

}  // namespace kestrel

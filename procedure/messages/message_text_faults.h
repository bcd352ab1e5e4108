#pragma once
// Writes what the catalogue-text routines (kernels/message_texts.h) found
// wrong with a text: a fault in the message file, reported as an internal
// error naming the text and the routine that found it, followed by a
// diagnostic line that says what was wrong.
#include "kernels/message_texts.h"

namespace kestrel {

// Writes each fault of the record to the log, in the order found.
void WriteMessageTextFaults(const MessageTextFaults& faults);

}  // namespace kestrel

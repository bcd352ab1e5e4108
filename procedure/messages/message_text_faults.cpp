/*
 * Writes the recorded faults to the log one by one, then the number of those found but not kept. A
 * fault of the message file takes two messages, the line from WriteFileError first and the detail
 * after it, while a text that found no storage takes one.
 */
#include "procedure/messages/message_text_faults.h"

#include "module/host/catalogue_messages.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

// The kind of the fault alone decides which routine is named.
const char* DetectedBy(MessageTextFaultKind kind) {
  switch (kind) {
    case MessageTextFaultKind::kTextTooLong:
    case MessageTextFaultKind::kOutOfStorage:
      return "error detected by zmsgsav.";
    case MessageTextFaultKind::kPieceTooLong:
    case MessageTextFaultKind::kPieceCountDiffers:
      break;
  }
  return "error detected by zmsgtxa.";
}

void WriteFileError(const MessageTextFault& fault) {
  IssueMessage(messages::kMessageFileFault, fault.group, fault.message, fault.text_length,
               TextArgument(DetectedBy(fault.kind)));
}

void WriteFault(const MessageTextFault& fault) {
  switch (fault.kind) {
    case MessageTextFaultKind::kTextTooLong:
      WriteFileError(fault);
      IssueMessage(messages::kMessageTextTooLong, fault.limit);
      return;
    case MessageTextFaultKind::kPieceTooLong:
      WriteFileError(fault);
      IssueMessage(messages::kMessagePieceTooLong, fault.piece, fault.piece_length, fault.limit);
      return;
    case MessageTextFaultKind::kPieceCountDiffers:
      WriteFileError(fault);
      IssueMessage(messages::kMessagePieceCountDiffers, fault.piece, fault.limit);
      return;
    case MessageTextFaultKind::kOutOfStorage:
      // Not a fault of the file: the pool had no room for the text.
      IssueMessage(messages::kMessageTextOutOfMemory, fault.group, fault.message, fault.text_length,
                   fault.limit);
      return;
  }
}

}  // namespace

void WriteMessageTextFaults(const MessageTextFaults& faults) {
  for (const MessageTextFault& fault : faults.kept()) WriteFault(fault);
  // The record can count more faults than it keeps: with 12 found and 10 kept, the closing message
  // says 2. When all were kept, no such message is written.
  if (faults.found() > faults.kept().size()) {
    IssueMessage(messages::kMoreMessageTextFaults, static_cast<int>(faults.found() - faults.kept().size()));
  }
}

}  // namespace kestrel

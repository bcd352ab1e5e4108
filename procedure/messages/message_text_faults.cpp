#include "procedure/messages/message_text_faults.h"

#include "module/host/messages.h"

namespace kestrel {

namespace {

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
  HostInternalError("error in message file: group=%i message=%i length=%i; %s", fault.group, fault.message,
                    fault.text_length, DetectedBy(fault.kind));
}

void WriteFault(const MessageTextFault& fault) {
  switch (fault.kind) {
    case MessageTextFaultKind::kTextTooLong:
      WriteFileError(fault);
      HostLogDiagnostic("message length exceeds maximum allowed length of %i.", fault.limit);
      return;
    case MessageTextFaultKind::kPieceTooLong:
      WriteFileError(fault);
      HostLogDiagnostic("length of substring %i is %i which exceeds maximum allowed length of %i.",
                        fault.piece, fault.piece_length, fault.limit);
      return;
    case MessageTextFaultKind::kPieceCountDiffers:
      WriteFileError(fault);
      HostLogDiagnostic("found %i strings when exactly %i were required.", fault.piece, fault.limit);
      return;
    case MessageTextFaultKind::kOutOfStorage:
      // Not a fault of the file: the pool had no room for the text.
      HostLogDiagnostic("%1zOut of memory in zmsgsav for group=%i message=%i msglen=%i len=%i.", fault.group,
                        fault.message, fault.text_length, fault.limit);
      return;
  }
}

}  // namespace

void WriteMessageTextFaults(const MessageTextFaults& faults) {
  for (const MessageTextFault& fault : faults.kept()) WriteFault(fault);
  if (faults.found() > faults.kept().size()) {
    HostLogDiagnostic("%i more faults in the same message file text are not listed.",
                      static_cast<int>(faults.found() - faults.kept().size()));
  }
}

}  // namespace kestrel

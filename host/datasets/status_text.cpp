/*
 * Turns a status number into a fixed English sentence through one switch, and ties one of the
 * statuses to the interface's own constant at compile time. The function keeps no state, and what
 * it returns is either a string literal, which lives as long as the program and must not be freed,
 * or null.
 */
#include "host/datasets/status_text.h"

#include "interface/data_set.h"

namespace nuvhost {

// kNoSuchVariable is written as a plain number in the header; this stops the build if it ever
// differs from the interface's value, so the two can't drift apart.
static_assert(ds_status::kNoSuchVariable == static_cast<int>(nuv::kNoSuchVariableStatus));

const char* DescribeHostStatus(int status) {
  using namespace ds_status;
  // The switch is on an int, not on the enum, so a compiler can't be relied on to report an
  // enumerator that has no case. A new status needs its own case here, or its text is null.
  switch (status) {
    case kOk:
      return "The operation succeeded.";
    case kEndOfGroup:
      return "There is no further observation in the current BY group.";
    case kNoSuchVariable:
      return "The data set has no such variable.";
    case kUnknownLibrary:
      return "The library is not defined.";
    case kInvalidName:
      // The limit is spelled out in the text and does not follow kMaxVariableNameLength if that
      // constant changes.
      return "The name is not a valid name (letters, digits and underscores, at most 32 "
             "characters, not starting with a digit).";
    case kOutsideLibrary:
      return "The data set would lie outside its library's directory.";
    case kMemberNotFound:
      return "The data set does not exist.";
    case kFileReadFailed:
      return "The data set's file could not be read.";
    case kMalformedFile:
      return "The data set's file is not a valid data set file.";
    case kByOrder:
      return "The data set is not in the order of the BY variables.";
    case kUnknownVariable:
      return "A variable named for the data set does not exist in it.";
    case kInvalidHandle:
      return "A handle passed to a data-set or file service is not open.";
    case kInvalidArgument:
      return "An argument of a data-set or file service is not valid.";
    case kWrongState:
      return "The data-set operation is not allowed in the data set's current state.";
    case kTypeMismatch:
      return "The variable is of the other type (numeric or character).";
    case kNoCurrentRow:
      return "The data set has no current observation.";
    case kTooManyVariables:
      return "More variables were defined than the definitions allow.";
    case kDuplicateVariable:
      return "A variable of that name is already defined.";
    case kFileWriteFailed:
      return "The data set's file could not be written.";
    case kUtilityFileFailed:
      return "A utility file operation failed.";
    case kReadPastEnd:
      return "A utility file read went past the end of the file.";
    case kWrongKind:
      return "The data set is not of the kind (input or output) the operation needs.";
    case kUnsupportedItem:
      return "The data-set information item is not supported.";
    case kAmbiguousMember:
      return "Several files in the library differ from the data set name only in case.";
    case kInternalFailure:
      return "The data-set service failed unexpectedly.";
    default:
      // Callers must test for null before using the text.
      return nullptr;
  }
}

}  // namespace nuvhost

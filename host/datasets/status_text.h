#pragma once
// Statuses of the host's data-set and utility-file services. 0 is success;
// negative values are failures (the service also writes an ERROR line that
// names the data set, file or argument); the positive values are ordinary
// outcomes the caller tests for.
namespace nuvhost {

namespace ds_status {
enum [[nodiscard]] Status : int{
    kOk = 0,
    // Ordinary outcomes.
    kEndOfGroup = 1,            // no further row in the current BY group
    kNoSuchVariable = 0x1F874,  // equals nuv::kNoSuchVariableStatus
    // Failures.
    kUnknownLibrary = -20301,
    kInvalidName = -20302,
    kOutsideLibrary = -20303,
    kMemberNotFound = -20304,
    kFileReadFailed = -20305,
    kMalformedFile = -20306,
    kByOrder = -20307,
    kUnknownVariable = -20308,
    kInvalidHandle = -20309,
    kInvalidArgument = -20310,
    kWrongState = -20311,
    kTypeMismatch = -20312,
    kNoCurrentRow = -20313,
    kTooManyVariables = -20314,
    kDuplicateVariable = -20315,
    kFileWriteFailed = -20316,
    kUtilityFileFailed = -20317,
    kReadPastEnd = -20318,
    kWrongKind = -20319,
    kUnsupportedItem = -20320,
    kAmbiguousMember = -20321,
    kInternalFailure = -20399,
};
}  // namespace ds_status

// The text of a status of these services, without the details that the log
// line gave; null for a status these services never return. The host's
// HostStatusMessage uses it.
const char* DescribeHostStatus(int status);

}  // namespace nuvhost

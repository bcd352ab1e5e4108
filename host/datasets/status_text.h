#pragma once
// Statuses of the host's data-set and utility-file services. 0 is success;
// negative values are failures (the service also writes an ERROR line that
// names the data set, file or argument); the positive values are ordinary
// outcomes the caller tests for.
namespace nuvhost {

namespace ds_status {
inline constexpr int kOk = 0;
// Ordinary outcomes.
inline constexpr int kEndOfGroup = 1;            // no further row in the current BY group
inline constexpr int kNoSuchVariable = 0x1F874;  // equals nuv::kNoSuchVariableStatus
// Failures.
inline constexpr int kUnknownLibrary = -20301;
inline constexpr int kInvalidName = -20302;
inline constexpr int kOutsideLibrary = -20303;
inline constexpr int kMemberNotFound = -20304;
inline constexpr int kFileReadFailed = -20305;
inline constexpr int kMalformedFile = -20306;
inline constexpr int kByOrder = -20307;
inline constexpr int kUnknownVariable = -20308;
inline constexpr int kInvalidHandle = -20309;
inline constexpr int kInvalidArgument = -20310;
inline constexpr int kWrongState = -20311;
inline constexpr int kTypeMismatch = -20312;
inline constexpr int kNoCurrentRow = -20313;
inline constexpr int kTooManyVariables = -20314;
inline constexpr int kDuplicateVariable = -20315;
inline constexpr int kFileWriteFailed = -20316;
inline constexpr int kUtilityFileFailed = -20317;
inline constexpr int kReadPastEnd = -20318;
inline constexpr int kWrongKind = -20319;
inline constexpr int kUnsupportedItem = -20320;
inline constexpr int kAmbiguousMember = -20321;
inline constexpr int kInternalFailure = -20399;
}  // namespace ds_status

// The text of a status of these services, without the details that the log
// line gave; null for a status these services never return. The host's
// HostStatusMessage uses it.
const char* DescribeHostStatus(int status);

}  // namespace nuvhost

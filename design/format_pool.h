#pragma once
// The Format pool of the threaded levelization: every worker thread formats
// the raw values of the CLASS variables itself, through a FormatSlot of its
// own (buffers and one opened format handle per variable) over the one
// format engine of the host extension qzefmt.
#include <cstdint>

#include "interface/data_set.h"
#include "interface/format_extension.h"
#include "interface/host_object.h"

namespace kestrel {

struct FormatPool;

// One worker's formatting state. Before FetchFormattedValue the caller puts
// the numeric value into `number`, or the raw text into `raw_text` with its
// length in `raw_length`; the formatted text comes back in `output` with
// `output_length` bytes.
struct FormatSlot {
  char* output;
  std::int64_t output_length;
  double number;
  char* raw_text;
  std::int32_t raw_length;
  char* work;            // twice the largest formatted width
  const void** handles;  // per variable: this worker's own
  FormatPool* pool;
};

struct FormatPool {
  std::int64_t session_encoding;
  std::int32_t worker_count;
  std::int32_t variable_count;
  std::int32_t largest_width;
  std::int32_t largest_raw_length;
  std::uint8_t* kinds;  // nuv::kFormatNumeric or nuv::kFormatCharacter
  std::int32_t* widths;
  std::int32_t* numbers;
  std::int32_t* format_widths;
  std::int32_t* format_decimals;
  nuv::NamedPool* named_pool;
  nuv::FormatExtension* extension;
  nuv::FormatEngine* engine;
  FormatSlot* slots;
  nuv::Handle data_set;
};

namespace format_pool_status {
enum [[nodiscard]] Status : int{
    kOk = 0,
    kNoMemory = 1,  // also a host object that cannot be had
    kBadArguments = 2,
    kNoEncoding = 3,
};
}  // namespace format_pool_status

namespace formatted_value_status {
enum [[nodiscard]] Status : int{
    kOk = 0,
    kNoPool = 1,  // or a transcoder that would be needed
    kBadIndex = 2, kFormatFailed = 3, kTranscodingFailed = 4,
};
}  // namespace formatted_value_status

// Formatted width and raw length of a variable under a width rule: -1 by
// the variable's format (or its host length, or 12), -2 the format width and
// the host length, 0 sixteen, any other value that width.
struct FormatWidths {
  std::int32_t width;
  std::int32_t raw_length;
};
FormatWidths WidthsByRule(const nuv::VariableAttributes& variable, std::int32_t width_rule);

// A pool for `worker_count` workers over the variables `numbers[0..count-1]`
// of the data set, or null with *status saying why (format_pool_status).
FormatPool* FormatPoolCreate(nuv::Handle data_set, const std::int32_t* numbers, int count, int worker_count,
                             int* status, std::int32_t width_rule);
// Releases the pool and everything in it; sets *pool to null.
void FormatPoolFree(FormatPool** pool);
// Formats the slot's value of variable j (formatted_value_status). After a
// failure past the index test the output length is 0.
[[nodiscard]] int FetchFormattedValue(FormatSlot* slot, int j);

}  // namespace kestrel

/*
 * Formats data-set values for several workers through one engine of the host extension.
 * FormatPoolCreate takes all its memory from one named pool, opens the engine, records a kind and
 * widths per variable, and then gives each worker slot its own buffers and format handles.
 * FetchFormattedValue reads the shared per-variable arrays and the engine, and writes only through
 * the slot it is given. FormatPoolFree also accepts a half-built pool, so once the pool record
 * exists, failures during creation end there.
 */
#include "design/format_pool.h"

#include <algorithm>
#include <cstring>

#include "design/design_host.h"
#include "design/pool_blocks.h"
#include "interface/data_set.h"
#include "module/host/data_sets.h"
#include "module/host/kernel.h"
#include "module/host/memory.h"
#include "module/host/module_globals.h"

namespace kestrel {

namespace {

constexpr char kPoolName[] = "Format pool";
constexpr std::int32_t kDefaultNumericWidth = 12;
constexpr std::int32_t kFixedWidth = 16;
constexpr std::int32_t kRuleByFormat = -1;
constexpr std::int32_t kRuleFormatAndLength = -2;

int HostFormatOpen(nuv::Handle data_set, std::int32_t* number, nuv::FormatExtension* extension) {
  return CallHost<nuv::svc::FormatOpen>(CurrentSession(), HostSessionEncoding(), data_set,
                                        nuv::kVariableFormatCode, number, 1, 0, extension);
}
int HostFormatRelease(const void* handle) {
  return CallHost<nuv::svc::FormatRelease>(CurrentSession(), const_cast<void*>(handle));
}

// Reads the session's encoding: false when the host cannot say.
bool ReadSessionEncoding(std::int64_t* encoding) {
  // The size is tested again after the call, so a value of another size is refused just as a
  // failed call is.
  std::int64_t size = sizeof *encoding;
  return ReadHostValue(nuv::kSessionEncodingValueName, encoding, &size) == 0 && size == sizeof *encoding;
}

// Opens the variable's format once more and takes the handle for a slot;
// the attribute record keeps whatever handle it held before.
const void* OpenSlotHandle(FormatPool* pool, nuv::VariableAttributes* attributes, std::int32_t number) {
  // The host hands the new handle back through the attribute record, not through an argument. Both
  // handle fields are therefore saved first and put back whether or not the open succeeded; a
  // failed open gives null.
  void* before = attributes->format_handle;
  void* before_extra = attributes->format_handle_extra;
  std::int32_t variable = number;
  const int status = HostFormatOpen(pool->data_set, &variable, pool->extension);
  const void* handle = status == 0 ? attributes->format_handle : nullptr;
  attributes->format_handle = before;
  attributes->format_handle_extra = before_extra;
  return handle;
}

// Fills the per-variable arrays and the two maxima from which MakeSlots sizes its buffers, so it
// has to run first. Widths 8, 12 and 5 leave largest_width at 12.
bool DescribeVariables(FormatPool* pool, std::int32_t width_rule) {
  for (int j = 0; j < pool->variable_count; ++j) {
    nuv::VariableAttributes* attributes = nullptr;
    if (HostVariableAttributes(pool->data_set, pool->numbers[j], &attributes) != 0 || attributes == nullptr) {
      return false;
    }
    const FormatWidths widths = WidthsByRule(*attributes, width_rule);
    pool->kinds[j] = attributes->type == nuv::kVariableCharacter ? nuv::kFormatCharacter
                                                                 : nuv::kFormatNumeric;
    pool->widths[j] = widths.width;
    pool->format_widths[j] = attributes->format_width;
    pool->format_decimals[j] = attributes->format_decimals;
    pool->largest_width = std::max(pool->largest_width, widths.width);
    pool->largest_raw_length = std::max(pool->largest_raw_length, widths.raw_length);
  }
  // The maximum starts at zero, so this refuses a pool in which no variable has a positive width.
  // A zero-width variable beside a wider one still passes.
  return pool->largest_width > 0;
}

// Opens a handle for each pair of worker and variable: 4 workers over 3 variables make 12 opens.
// On false the slots stay half filled but reachable from the pool, and FormatPoolFree closes what
// was opened.
bool MakeSlots(FormatPool* pool) {
  pool->slots = AllocateZeroed<FormatSlot>(pool->named_pool, pool->worker_count);
  if (pool->slots == nullptr) return false;
  // With a raw length of 8 and a largest width of 12 the block is 8 + 12 + 1 = 21 bytes, and
  // output starts at byte 8.
  const std::int64_t raw_bytes = std::max(pool->largest_raw_length, 1);
  for (int k = 0; k < pool->worker_count; ++k) {
    FormatSlot& slot = pool->slots[k];
    slot.pool = pool;
    slot.handles = AllocateZeroed<const void*>(pool->named_pool, pool->variable_count);
    // The raw text buffer, then the output buffer, in one block.
    slot.raw_text = AllocateZeroed<char>(pool->named_pool, raw_bytes + pool->largest_width + 1);
    slot.work = AllocateZeroed<char>(pool->named_pool, 2 * static_cast<std::int64_t>(pool->largest_width));
    if (slot.handles == nullptr || slot.raw_text == nullptr || slot.work == nullptr) return false;
    slot.output = slot.raw_text + raw_bytes;
    for (int j = 0; j < pool->variable_count; ++j) {
      nuv::VariableAttributes* attributes = nullptr;
      if (HostVariableAttributes(pool->data_set, pool->numbers[j], &attributes) != 0 ||
          attributes == nullptr) {
        return false;
      }
      slot.handles[j] = OpenSlotHandle(pool, attributes, pool->numbers[j]);
      if (slot.handles[j] == nullptr) return false;
    }
  }
  return true;
}

}  // namespace

// Under rule -1 a numeric variable without a format gives {12, 8}, and a character one without a
// format takes its own length as width. Rule 0 gives width 16, and rule 10 gives width 10.
FormatWidths WidthsByRule(const nuv::VariableAttributes& variable, std::int32_t width_rule) {
  const bool character = variable.type == nuv::kVariableCharacter;
  const std::int32_t raw_length = character ? variable.raw_value_length : 8;
  if (width_rule == kRuleByFormat) {
    if (HasFormat(variable)) return {variable.format_width, raw_length};
    return {character ? variable.length : kDefaultNumericWidth, raw_length};
  }
  // This rule takes the format width as it stands, even without a format, and the variable's
  // length replaces the 8 bytes as raw length for numeric variables too.
  if (width_rule == kRuleFormatAndLength) return {variable.format_width, variable.length};
  return {width_rule == 0 ? kFixedWidth : width_rule, raw_length};
}

FormatPool* FormatPoolCreate(nuv::Handle data_set, const std::int32_t* numbers, int count, int worker_count,
                             int* status, std::int32_t width_rule) {
  if (numbers == nullptr || count < 1 || worker_count < 1) {
    *status = format_pool_status::kBadArguments;
    return nullptr;
  }
  *status = format_pool_status::kNoMemory;
  // The status is set to kNoMemory beforehand, so later failure paths report it unless they store
  // another code.
  nuv::NamedPool* named = CreateNamedPool(kPoolName);
  if (named == nullptr) return nullptr;
  auto* pool = AllocateZeroed<FormatPool>(named, 1);
  if (pool == nullptr) {
    NamedPoolDestroy(named);
    return nullptr;
  }
  pool->named_pool = named;
  pool->data_set = data_set;
  pool->worker_count = worker_count;
  pool->variable_count = count;
  pool->kinds = AllocateZeroed<std::uint8_t>(named, count);
  pool->widths = AllocateZeroed<std::int32_t>(named, count);
  pool->numbers = AllocateZeroed<std::int32_t>(named, count);
  pool->format_widths = AllocateZeroed<std::int32_t>(named, count);
  pool->format_decimals = AllocateZeroed<std::int32_t>(named, count);
  bool ok = pool->kinds != nullptr && pool->widths != nullptr && pool->numbers != nullptr &&
            pool->format_widths != nullptr && pool->format_decimals != nullptr;
  // The numbers are copied, so the caller's array need not outlive this call.
  if (ok) std::memcpy(pool->numbers, numbers, sizeof(std::int32_t) * static_cast<std::size_t>(count));
  if (ok && !ReadSessionEncoding(&pool->session_encoding)) {
    *status = format_pool_status::kNoEncoding;
    FormatPoolFree(&pool);
    return nullptr;
  }
  if (ok) {
    pool->extension = reinterpret_cast<nuv::FormatExtension*>(LoadHostExtension("qzefmt"));
    pool->engine = pool->extension != nullptr ? pool->extension->create_engine(pool->extension) : nullptr;
    ok = pool->engine != nullptr && pool->engine->set_encoding(pool->engine, HostSessionEncoding()) == 0;
  }
  // The short circuit keeps the order: no variable is described without an engine, and no slot is
  // made before the widths are known.
  ok = ok && DescribeVariables(pool, width_rule) && MakeSlots(pool);
  if (!ok) {
    FormatPoolFree(&pool);
    return nullptr;
  }
  *status = format_pool_status::kOk;
  return pool;
}

// Goes backwards through creation: handles, engine, extension, and the memory last. The null tests
// let it start from whatever step creation had reached; entries not yet filled are null because
// the memory was zeroed.
void FormatPoolFree(FormatPool** pool_slot) {
  if (pool_slot == nullptr || *pool_slot == nullptr) return;
  FormatPool* pool = *pool_slot;
  for (int k = 0; pool->slots != nullptr && k < pool->worker_count; ++k) {
    FormatSlot& slot = pool->slots[k];
    for (int j = 0; slot.handles != nullptr && j < pool->variable_count; ++j) {
      if (slot.handles[j] != nullptr) HostFormatRelease(slot.handles[j]);
      slot.handles[j] = nullptr;
    }
  }
  if (pool->engine != nullptr) pool->engine->release(pool->engine);
  // Formats are opened only after the extension was loaded, so without one there is nothing for
  // the host to prepare again.
  if (pool->extension != nullptr) {
    // The host prepares the variables' formats again for its own use.
    for (int j = 0; pool->numbers != nullptr && j < pool->variable_count; ++j) {
      HostLoadVariableFormats(pool->data_set, &pool->numbers[j], 1);
    }
    pool->extension->release(pool->extension);
  }
  // The pool record itself lives in this named pool, so the pointer is read out before the memory
  // goes.
  nuv::NamedPool* named = pool->named_pool;
  *pool_slot = nullptr;
  NamedPoolDestroy(named);
}

int FetchFormattedValue(FormatSlot* slot, int j) {
  if (slot == nullptr || slot->pool == nullptr) return formatted_value_status::kNoPool;
  FormatPool* pool = slot->pool;
  if (j < 0 || j >= pool->variable_count) return formatted_value_status::kBadIndex;
  // Cleared before anything else can fail, so a later error cannot leave the length of the
  // previous value behind.
  slot->output_length = 0;
  const void* handle = slot->handles[j];
  // This module makes no transcoders: a handle that needs one cannot be
  // served, and says so rather than give untranscoded text.
  if (pool->engine->transcoding(pool->engine, handle) != 0) return formatted_value_status::kNoPool;
  nuv::FormatRequest request{};
  request.kind = pool->kinds[j];
  request.width = pool->widths[j];
  request.decimals = pool->format_decimals[j];
  if (request.kind == nuv::kFormatNumeric) {
    request.number = slot->number;
  } else {
    request.text = slot->raw_text;
    request.length = slot->raw_length;
  }
  std::int64_t length = 0;
  const std::uint32_t result = pool->engine->format(pool->engine, handle, &request, slot->work,
                                                    2 * static_cast<std::int64_t>(pool->largest_width),
                                                    &length);
  // A result with fewer digits or a cut text still counts as formatted; other results fail.
  if (result != nuv::kFormatDone && result != nuv::kFormatDoneFewerDigits && result != nuv::kFormatDoneCut) {
    return formatted_value_status::kFormatFailed;
  }
  // The work buffer has twice the largest width, so a longer text can be caught here before it
  // overruns output. With a largest width of 12, a text of 15 bytes fits the 24 of work and is
  // refused. The limit is the pool's largest width, not that of variable j.
  if (length < 0 || length > pool->largest_width) return formatted_value_status::kFormatFailed;
  // No terminator is written, and bytes of a longer earlier text may remain behind, so readers
  // must go by output_length.
  std::memcpy(slot->output, slot->work, static_cast<std::size_t>(length));
  slot->output_length = length;
  return formatted_value_status::kOk;
}

}  // namespace kestrel

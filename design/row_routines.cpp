// Reading the observations of a design: the input data set's reader, the
// host's second reader, and the two read layouts (raw values only, or raw
// and formatted) that move an observation into a row buffer in one call.
#include "design/row_routines.h"

#include <cstring>
#include <limits>

#include "design/design_host.h"
#include "interface/missing_values.h"
#include "module/host/catalogue_messages.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

// Passed as the last argument of HostLayoutAdd, apart from the slot's own length: a character
// variable of 20 raw bytes is added with length 20 and still this value.
constexpr int kLayoutRawSize = 8;
constexpr int kLayoutFormattedSize = 4;

// The block handed by address to both host reader calls. Callers value-initialize it, so the
// reserved bytes go out as zeros, and then set only the data set and the request code. The
// members' order and sizes fix where the host finds the code, so they must not be rearranged.
struct ReaderRequest {
  nuv::Handle data_set;
  std::uint8_t reserved[56];
  std::int32_t code;
  std::int32_t reserved68;
};

// A numeric value takes 8 bytes whatever the variable's declared length, because the fetch copies
// it as a double. Measuring, adding slots and fetching all advance by this length; a different
// rule in one of them would shift every later raw value.
int RawLength(const nuv::VariableAttributes* variable) {
  return IsCharacter(variable) ? variable->raw_value_length : 8;
}

// Byte offsets of the parts of a row buffer.
struct RowParts {
  // Stays 0: the continuous values open the row in both layouts.
  int continuous = 0;
  int responses = 0;
  // In the raw layout this part is empty, so it starts where the weight does.
  int formatted = 0;
  int weight = 0;
  int frequency = 0;
  int raw = 0;
  int size = 0;
};

// Worked example: 2 continuous records, 1 response and one numeric CLASS variable of formatted
// width 12. Formatted layout: responses at 16, formatted at 24, weight at 36, frequency at 44, raw
// at 52, size 60. Raw layout: weight at 24, frequency at 32, raw at 40, size 48. Formatted widths
// and character lengths need not be multiples of 8, so later parts may be unaligned and are read
// with memcpy.
RowParts MeasureRow(const DesignContext* context, bool formatted) {
  const DesignDescription* design = context->design;
  RowParts parts;
  parts.responses = 8 * design->continuous_count;
  parts.formatted = parts.responses + 8 * context->response_count;
  int offset = parts.formatted;
  if (formatted) {
    for (int i = 0; i < design->class_count; ++i) {
      // A CLASS record without a host variable takes no bytes. Every walk over the CLASS parts
      // skips the same records, which keeps its running offset in step with this one.
      if (design->classes[i].variable != nullptr) offset += design->classes[i].formatted_width;
    }
  }
  parts.weight = offset;
  parts.frequency = offset + 8;
  parts.raw = offset + 16;
  offset = parts.raw;
  for (int i = 0; i < design->class_count; ++i) {
    if (design->classes[i].variable != nullptr) offset += RawLength(design->classes[i].variable);
  }
  parts.size = offset;
  return parts;
}

}  // namespace

// Hands over at most one message per record. A record that is wide enough leaves the flag clear
// and is tested again on the next call; with a format of width 12 and a formatted width of 8, the
// message goes out and the flag is set.
void ReportWidthShortfall(DesignVariable& record, const FindingsReceiver& receiver) {
  if (record.width_shortfall_reported != 0 || record.variable == nullptr) return;
  const nuv::VariableAttributes* v = record.variable;
  const bool has_format = HasFormat(*v);
  // Without a format, the variable's stored length is what the formatted width has to hold.
  const int needed = has_format ? v->format_width : v->length;
  if (record.formatted_width >= needed) return;
  // The record's own message replaces the general one only when both its group and its number are
  // set.
  const bool own = record.width_message.group != 0 && record.width_message.number != 0;
  HandOverAtOnce(receiver, own ? record.width_message : messages::kWidthShortfall,
                 MessageText{static_cast<int>(v->name_length), v->name}, record.formatted_width);
  record.width_shortfall_reported = 1;
}

namespace {

// Adds the raw CLASS slots in record order from the start of the raw part. The width test is asked
// for only by the raw layout, and there only for numeric variables; the formatted layout tests
// each CLASS record itself while adding the formatted slots.
void AddRawSlots(DesignContext* context, nuv::Handle layout, const RowParts& parts, bool check_numeric) {
  DesignDescription* design = context->design;
  int offset = parts.raw;
  for (int i = 0; i < design->class_count; ++i) {
    DesignVariable& record = design->classes[i];
    if (record.variable == nullptr) continue;
    const int length = RawLength(record.variable);
    HostLayoutAdd(layout, record.variable->number, offset, length, kLayoutRawSize);
    if (check_numeric && !IsCharacter(record.variable))
      ReportWidthShortfall(record, context->found_while_reading);
    offset += length;
  }
}

void AddValueSlots(DesignContext* context, nuv::Handle layout, const RowParts& parts) {
  DesignDescription* design = context->design;
  for (int i = 0; i < design->continuous_count; ++i) {
    if (const nuv::VariableAttributes* v = design->continuous[i].variable) {
      // The place follows the record index, not a count of the variables present: if record 1 has
      // no variable, record 2 still lands at byte 16, where the plan and the numeric row expect
      // it.
      HostLayoutAdd(layout, v->number, parts.continuous + 8 * i, 8, kLayoutRawSize);
    }
  }
  // A character response gets no slot: the fetch gives it the missing value.
  for (int j = 0; j < context->response_count; ++j) {
    const nuv::VariableAttributes* v = context->responses[j].variable;
    if (v != nullptr && !IsCharacter(v)) {
      HostLayoutAdd(layout, v->number, parts.responses + 8 * j, 8, kLayoutRawSize);
    }
  }
}

}  // namespace

// Returns 0 on success and 1 on failure or without a data set, the reverse of ReadNextRow, where 1
// means that a row was read.
int StartRows(DesignContext* context) {
  ModelDataSource* source = context->data_source;
  if (source == nullptr || source->data_set == nullptr) return 1;
  return HostDataSetRewind(source->data_set, kRewindGroupStart) != 0 ? 1 : 0;
}

// Always returns 0, as the host's answer is not looked at. A missing source is passed on as a null
// data set rather than refused here.
int StartRowsViaHost(DesignContext* context) {
  ReaderRequest request{};
  request.data_set = context->data_source != nullptr ? context->data_source->data_set : nullptr;
  request.code = nuv::kRequestRestart;
  HostReaderRestart(&request);
  return 0;
}

int ReadNextRow(DesignContext* context) {
  ModelDataSource* source = context->data_source;
  if (source == nullptr || source->data_set == nullptr) return 0;
  // The cursor is made afresh on every call and dropped afterwards, so no reading position is kept
  // on this side between rows. The call below goes to the overload that takes a reader, not back
  // into this function.
  nuv::ObservationReader cursor{};
  cursor.element = static_cast<nuv::PipeElement*>(source->data_set);
  return ReadNextRow(&cursor, true) ? 1 : 0;
}

int ReadNextRowViaHost(DesignContext* context) {
  ReaderRequest request{};
  request.data_set = context->data_source != nullptr ? context->data_source->data_set : nullptr;
  request.code = nuv::kRequestNextRow;
  // The host answers 0 when it delivered a row; this turns it into the 1 that ReadNextRow gives.
  return HostReaderNext(&request) == 0 ? 1 : 0;
}

namespace {

// The design and the responses are compared by address and count, not by content. Widths and
// variables behind those pointers must therefore stay unchanged as long as the layouts are kept.
bool LayoutsMadeFor(const ModelDataSource& source, const DesignContext& context) {
  return source.layout_design == context.design && source.layout_responses == context.responses &&
         source.layout_response_count == context.response_count;
}

// Layouts made for another design or other responses place other variables
// at the places this design reads: they go, and are made again for it.
void DropLayoutsOfOtherDesign(DesignContext* context) {
  ModelDataSource* source = context->data_source;
  if (source->formatted_layout == nullptr && source->raw_layout == nullptr) return;
  if (LayoutsMadeFor(*source, *context)) return;
  if (source->formatted_layout != nullptr) HostLayoutRelease(source->formatted_layout);
  if (source->raw_layout != nullptr) HostLayoutRelease(source->raw_layout);
  // The null handles are what make BuildRowLayout create the layouts again. The row buffers stay
  // for now and are replaced there, once the new size is known.
  source->formatted_layout = nullptr;
  source->raw_layout = nullptr;
}

}  // namespace

void EnsureRowLayouts(DesignContext* context, int mode) {
  KESTREL_ASSERT(context != nullptr && context->data_source != nullptr);
  const ModelDataSource* source = context->data_source;
  // The raw layout is required in every mode, the formatted one only in mode 1. Fetches call this
  // for every row, so the usual case ends with a few comparisons.
  const bool complete = (mode != 1 || source->formatted_layout != nullptr) && source->raw_layout != nullptr;
  if (complete && LayoutsMadeFor(*source, *context)) return;
  BuildRowLayout(context, mode);
}

// Makes only what is absent: the formatted layout in mode 1, the raw layout in any mode. A data
// source first used in another mode thus gains its formatted layout later without losing the raw
// one.
void BuildRowLayout(DesignContext* context, int mode) {
  KESTREL_ASSERT(context != nullptr && context->data_source != nullptr && context->design != nullptr);
  DropLayoutsOfOtherDesign(context);
  ModelDataSource* source = context->data_source;
  DesignDescription* design = context->design;
  nuv::HostPool* pool = SecondPool();
  // Recorded only after the old layouts were dropped; set earlier, these fields would make layouts
  // of another design pass as matching.
  source->layout_design = design;
  source->layout_responses = context->responses;
  source->layout_response_count = context->response_count;
  if (mode == 1 && source->formatted_layout == nullptr) {
    const RowParts parts = MeasureRow(context, true);
    PoolBlockFree(pool, source->formatted_row);
    source->formatted_row = PoolArray<char>(pool, parts.size, kDesignScratchKind);
    // The count covers the most slots that can follow: one per response and continuous record, and
    // two per CLASS record, formatted and raw. Records without a variable and character responses
    // leave it partly unused.
    HostLayoutBegin(source->data_set,
                    context->response_count + design->continuous_count + 2 * design->class_count + 2,
                    &source->formatted_layout);
    AddValueSlots(context, source->formatted_layout, parts);
    int offset = parts.formatted;
    for (int i = 0; i < design->class_count; ++i) {
      DesignVariable& record = design->classes[i];
      if (record.variable == nullptr) continue;
      ReportWidthShortfall(record, context->found_while_reading);
      const std::int32_t number = record.variable->number;
      HostLoadVariableFormats(source->data_set, &number, 1);
      HostLayoutAdd(source->formatted_layout, number, offset, record.formatted_width, kLayoutFormattedSize);
      offset += record.formatted_width;
    }
    // No width test here, since the loop above has already made it for every CLASS variable,
    // character ones included.
    AddRawSlots(context, source->formatted_layout, parts, false);
    HostLayoutEnd(source->formatted_layout);
  }
  if (source->raw_layout == nullptr) {
    const RowParts parts = MeasureRow(context, false);
    PoolBlockFree(pool, source->raw_row);
    source->raw_row = PoolArray<char>(pool, parts.size, kDesignScratchKind);
    HostLayoutBegin(source->data_set,
                    context->response_count + design->continuous_count + design->class_count + 2,
                    &source->raw_layout);
    AddValueSlots(context, source->raw_layout, parts);
    // When no formatted layout is built, this is the only width test. After one was built, the
    // flag in each record prevents a second message.
    AddRawSlots(context, source->raw_layout, parts, true);
    HostLayoutEnd(source->raw_layout);
  }
}

namespace {

// The fields a fetch string names, read in one pass over its letters.
struct FetchLetters {
  bool continuous = false;     // z
  bool responses = false;      // y
  bool formatted = false;      // c
  bool numeric_raw = false;    // u
  bool character_raw = false;  // b
};

// The order of the letters and repeats make no difference, and unknown letters are ignored.
FetchLetters ReadFetchLetters(const char* letters) {
  FetchLetters named;
  for (const char* l = letters; *l != '\0'; ++l) {
    switch (*l) {
      case 'z':
        named.continuous = true;
        break;
      case 'y':
        named.responses = true;
        break;
      case 'c':
        named.formatted = true;
        break;
      case 'u':
        named.numeric_raw = true;
        break;
      case 'b':
        named.character_raw = true;
        break;
      default:
        break;
    }
  }
  return named;
}

}  // namespace

// Fetches the current row whole into the source's buffer, then copies out the parts that are both
// named and given a target. A part lacking either is skipped silently, and the result is always 1.
int FetchRowByLetters(DesignContext* context, const char* letters, const FetchTargets* targets) {
  KESTREL_ASSERT(context != nullptr && letters != nullptr && targets != nullptr);
  const FetchLetters named = ReadFetchLetters(letters);
  // The letter c forces the formatted layout, as the raw one holds no formatted values. Otherwise
  // the context's own mode decides, and either layout can serve the other letters.
  const int mode = named.formatted ? 1 : context->fetch_mode;
  const bool wants_raw = named.numeric_raw || named.character_raw;
  ModelDataSource* source = context->data_source;
  EnsureRowLayouts(context, mode);
  const bool formatted = mode == 1;
  char* row = formatted ? source->formatted_row : source->raw_row;
  HostLayoutFetch(formatted ? source->formatted_layout : source->raw_layout, row);
  // Must be measured with the same flag as the layout just fetched: the raw part starts later in a
  // formatted row.
  const RowParts parts = MeasureRow(context, formatted);
  const DesignDescription* design = context->design;
  if (named.continuous && targets->continuous != nullptr) {
    std::memcpy(targets->continuous, row + parts.continuous,
                8 * static_cast<std::size_t>(design->continuous_count));
  }
  if (named.responses && targets->responses != nullptr) {
    for (int j = 0; j < context->response_count; ++j) {
      if (IsCharacter(context->responses[j].variable)) {
        targets->responses[j] = nuv::kOrdinaryMissing;
      } else {
        std::memcpy(&targets->responses[j], row + parts.responses + 8 * j, 8);
      }
    }
  }
  if (formatted && named.formatted && targets->formatted != nullptr) {
    int offset = parts.formatted;
    for (int i = 0; i < design->class_count; ++i) {
      const DesignVariable& record = design->classes[i];
      if (record.variable == nullptr) continue;
      // Exactly the formatted width is copied and no terminator is added. The target is indexed by
      // CLASS record, unlike the raw targets below.
      std::memcpy(targets->formatted[i], row + offset, static_cast<std::size_t>(record.formatted_width));
      offset += record.formatted_width;
    }
  }
  if (wants_raw) {
    int offset = parts.raw;
    // Raw targets are numbered separately by kind, counting only records with a variable: for
    // numeric, character, numeric the values go to numeric_raw[0], character_raw[0] and
    // numeric_raw[1]. Both counters advance even when their kind was not asked for.
    int numeric = 0;
    int character = 0;
    for (int i = 0; i < design->class_count; ++i) {
      const DesignVariable& record = design->classes[i];
      if (record.variable == nullptr) continue;
      const int length = RawLength(record.variable);
      if (IsCharacter(record.variable)) {
        if (named.character_raw && targets->character_raw != nullptr) {
          std::memcpy(targets->character_raw[character].buffer, row + offset,
                      static_cast<std::size_t>(length));
        }
        ++character;
      } else {
        if (named.numeric_raw && targets->numeric_raw != nullptr)
          std::memcpy(&targets->numeric_raw[numeric], row + offset, 8);
        ++numeric;
      }
      offset += length;
    }
  }
  return 1;
}

// Works out the offsets once, so that mapping a row needs no new measuring. The CLASS offsets hold
// for the formatted layout only; those of the continuous values and responses hold for both. The
// result goes stale when the design's widths or variables change.
MappedFieldsLayout MeasureMappedFields(const DesignContext& context) {
  const DesignDescription* design = context.design;
  const RowParts parts = MeasureRow(&context, true);
  MappedFieldsLayout fields;
  fields.continuous = parts.continuous;
  fields.continuous_count = design->continuous_count;
  fields.responses = parts.responses;
  int offset = parts.formatted;
  for (int i = 0; i < design->class_count; ++i) {
    const DesignVariable& record = design->classes[i];
    if (record.variable == nullptr) continue;
    // The record index is stored with the offset because skipped records make the position in this
    // list differ from the index into the context's formatted values.
    fields.classes.push_back(MappedFieldsLayout::FormattedClass{i, offset, record.formatted_width});
    offset += record.formatted_width;
  }
  for (int j = 0; j < context.response_count; ++j) {
    fields.character_responses.push_back(IsCharacter(context.responses[j].variable) ? 1 : 0);
  }
  return fields;
}

namespace {

// The continuous values and the responses of a fetched row buffer: both
// read layouts put them first, at the same offsets.
void CopyMappedValues(DesignContext* context, const MappedFieldsLayout& fields, const char* row,
                      double* responses) {
  if (context->numeric_row != nullptr) {
    std::memcpy(context->numeric_row, row + fields.continuous,
                sizeof(double) * static_cast<std::size_t>(fields.continuous_count));
  }
  if (responses == nullptr) return;
  for (std::size_t j = 0; j < fields.character_responses.size(); ++j) {
    if (fields.character_responses[j] != 0) {
      responses[j] = nuv::kOrdinaryMissing;
    } else {
      std::memcpy(&responses[j], row + fields.responses + sizeof(double) * j, sizeof(double));
    }
  }
}

}  // namespace

// For a raw record, `formatted` must be false: its bytes at the CLASS offsets are not formatted
// values. The context's formatted values then stay as they were.
void TakeMappedFields(DesignContext* context, const MappedFieldsLayout& fields, const char* record,
                      double* responses, bool formatted) {
  CopyMappedValues(context, fields, record, responses);
  if (!formatted || context->formatted == nullptr) return;
  for (const MappedFieldsLayout::FormattedClass& field : fields.classes) {
    std::memcpy(context->formatted[field.record], record + field.offset,
                static_cast<std::size_t>(field.width));
  }
}

// The bytes a caller needs for a record of its own in the given layout, including the weight and
// frequency places and the raw CLASS values.
std::int32_t ReadLayoutRecordSize(const DesignContext& context, bool formatted) {
  return MeasureRow(&context, formatted).size;
}

void FetchMappedFields(DesignContext* context, const MappedFieldsLayout& fields, double* responses) {
  ModelDataSource* source = context->data_source;
  EnsureRowLayouts(context, 1);
  HostLayoutFetch(source->formatted_layout, source->formatted_row);
  TakeMappedFields(context, fields, source->formatted_row, responses, true);
}

void FetchMappedValues(DesignContext* context, const MappedFieldsLayout& fields, double* responses) {
  ModelDataSource* source = context->data_source;
  // Mode 1 keeps both layouts ready although only the raw one is read here, so a switch between
  // this fetch and FetchMappedFields builds nothing new.
  EnsureRowLayouts(context, 1);
  HostLayoutFetch(source->raw_layout, source->raw_row);
  CopyMappedValues(context, fields, source->raw_row, responses);
}

}  // namespace kestrel

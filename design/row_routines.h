#pragma once
// The row routines of a design context: start a pass, move to the next
// observation, fetch fields by letters through the host's read layouts.
#include <cstdint>
#include <vector>

#include "design/design_context.h"

namespace kestrel {

int StartRows(DesignContext* context);
int StartRowsViaHost(DesignContext* context);
int ReadNextRow(DesignContext* context);
int ReadNextRowViaHost(DesignContext* context);
int FetchRowByLetters(DesignContext* context, const char* letters, const FetchTargets* targets);
void BuildRowLayout(DesignContext* context, int mode);
// Makes the source's read layouts the context's fetches need (the raw one,
// and the formatted one too in mode 1) unless the source holds them for
// the context's design and responses; layouts the source holds for another
// design or other responses are released first.
void EnsureRowLayouts(DesignContext* context, int mode);

// Where the fields an observation mapping fetches ("zcywf") lie in the
// formatted layout's row buffer, measured once for a design.
struct MappedFieldsLayout {
  std::int32_t continuous = 0;        // offset of the continuous values
  std::int32_t continuous_count = 0;  // doubles there
  std::int32_t responses = 0;         // offset of the response values
  struct FormattedClass {
    std::int32_t record = 0;  // CLASS record
    std::int32_t offset = 0;
    std::int32_t width = 0;
  };
  std::vector<FormattedClass> classes;            // each CLASS record with a host variable
  std::vector<std::uint8_t> character_responses;  // per response: 1 when character
};

MappedFieldsLayout MeasureMappedFields(const DesignContext& context);
// FetchRowByLetters (context, "zcywf") into the context's numeric row and
// formatted buffers and `responses`, with the row buffer's parts measured
// beforehand: the same layouts, the same values.
void FetchMappedFields(DesignContext* context, const MappedFieldsLayout& fields, double* responses);
// The same without the formatted CLASS values (the layout of raw values):
// the continuous values and the responses only.
void FetchMappedValues(DesignContext* context, const MappedFieldsLayout& fields, double* responses);
// What the two fetches above take from the row buffer, for a record the
// caller fetched itself through one of the context's read layouts: the
// continuous values and responses, and with `formatted` (a record of the
// formatted layout) the formatted CLASS values.
void TakeMappedFields(DesignContext* context, const MappedFieldsLayout& fields, const char* record,
                      double* responses, bool formatted);
// The bytes of a record of the context's formatted or raw read layout.
std::int32_t ReadLayoutRecordSize(const DesignContext& context, bool formatted);

// Reports a CLASS variable whose formatted width is below the width its
// values need (its format's, else its length), once per record: the
// record's own message when it has one, else 172/14, handed to the
// receiver at once (the shortfall is met while rows are read).
void ReportWidthShortfall(DesignVariable& record, const FindingsReceiver& receiver);

// True when the variable's type is character.
inline bool IsCharacter(const nuv::VariableAttributes* variable) {
  return variable != nullptr && variable->type == nuv::kVariableCharacter;
}

}  // namespace kestrel

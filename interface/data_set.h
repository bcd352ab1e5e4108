#pragma once
// Records shared between the module and the host's data-set and utility-file
// services: the observation reader block, pipe elements, the variable
// attribute record and the utility-file options record.
#include <cstddef>
#include <cstdint>

#include "interface/host_object.h"

namespace nuv {

// Typed handle of a read layout the host builds for a data set
// (HostLayoutBegin .. HostLayoutEnd); the module only hands it back.
struct RowLayout;

struct ObservationReader;
using PipeReadFn = int (*)(ObservationReader* reader);

struct PipeRoutineTable {
  PipeReadFn read_next;  // first routine: reads the next row of a module-run element
};

struct PipeElement {
  std::uint8_t reserved0[24];
  const PipeRoutineTable* routines;  // +24
  void* current_row;                 // +32: null when there is none
  std::int32_t status;               // +40
  std::int32_t reserved44;
  void* next_row;  // +48: left by HostPipeStep for host-run elements
  std::uint8_t reserved56[12];
  std::int32_t flags;         // +68: 1 host-run, 2 end of data or error
  std::int64_t rows_counted;  // +72
};
static_assert(offsetof(PipeElement, routines) == 24);
static_assert(offsetof(PipeElement, current_row) == 32);
static_assert(offsetof(PipeElement, status) == 40);
static_assert(offsetof(PipeElement, next_row) == 48);
static_assert(offsetof(PipeElement, flags) == 68);
static_assert(offsetof(PipeElement, rows_counted) == 72);
inline constexpr std::int32_t kPipeHostRun = 1;
inline constexpr std::int32_t kPipeEnd = 2;

struct ObservationReader {
  PipeElement* element;  // +0
  std::uint8_t reserved8[16];
  void* row;  // +24: the row the last read of a module-run element produced
  std::uint8_t reserved32[12];
  std::int32_t flags;    // +44: 0x40 counts rows
  std::int32_t request;  // +48: 11 next row, 1 restart
  std::int32_t reserved52;
};
static_assert(offsetof(ObservationReader, element) == 0);
static_assert(offsetof(ObservationReader, row) == 24);
static_assert(offsetof(ObservationReader, flags) == 44);
static_assert(offsetof(ObservationReader, request) == 48);
inline constexpr std::int32_t kReaderCountRows = 0x40;
inline constexpr std::int32_t kRequestNextRow = 11;
inline constexpr std::int32_t kRequestRestart = 1;

// The host's description of one variable (also used, filled by the module,
// to describe a variable to be written).
struct VariableAttributes {
  const char* label;                   // +0
  std::uint16_t label_length;          // +8
  std::uint16_t format_name_length;    // +10
  std::uint16_t informat_name_length;  // +12
  std::uint16_t format_width;          // +14
  std::uint16_t format_decimals;       // +16
  std::uint16_t reserved18;
  std::int32_t number;            // +20: the variable's number in its data set
  const char* format_name;        // +24
  std::int32_t source;            // +32
  std::int32_t length;            // +36: host length (bytes of a character value)
  std::int32_t raw_value_length;  // +40
  std::uint16_t name_length;      // +44: also the print width the statement pass takes
  std::uint16_t reserved46;
  std::uint8_t type;  // +48: 1 numeric, 2 character
  std::uint8_t reserved49[23];
  const char* name;           // +72
  void* format_handle;        // +80
  void* format_handle_extra;  // +88
  std::uint8_t reserved96[96];
};
static_assert(sizeof(VariableAttributes) == 192);
static_assert(offsetof(VariableAttributes, source) == 32);
static_assert(offsetof(VariableAttributes, length) == 36);
static_assert(offsetof(VariableAttributes, name_length) == 44);
static_assert(offsetof(VariableAttributes, type) == 48);
static_assert(offsetof(VariableAttributes, name) == 72);
inline constexpr std::uint8_t kVariableNumeric = 1;
inline constexpr std::uint8_t kVariableCharacter = 2;

// Status of HostVariableAttributes for a variable number past the last.
inline constexpr std::uint32_t kNoSuchVariableMask = 0x803FFFFFu;
inline constexpr std::uint32_t kNoSuchVariableStatus = 0x1F874u;

// The BY-information record filled by HostDataSetByGroups / xoinfo 95.
// Its first int is the number of variables of the data set (the statement
// pass takes it as the number of input variables); the BY variables follow.
struct ByInformation {
  std::int32_t variable_count;  // variables of the data set
  std::int32_t by_count;        // BY variables
  const std::int32_t* numbers;  // their variable numbers
  std::uint8_t reserved16[48];
};

// Options record of a utility file.
struct UtilityFileOptions {
  char blanks0[8];  // +0
  std::uint8_t reserved8[24];
  std::uint16_t zero32;  // +32
  char blanks34[32];     // +34
  char name[8];          // +66: "UTILITY "
  std::uint8_t reserved74[6];
  std::uint32_t flags;  // +80: 0x84000008
  std::uint32_t one;    // +84
  std::uint8_t reserved88[152];
};
static_assert(sizeof(UtilityFileOptions) == 240);
static_assert(offsetof(UtilityFileOptions, zero32) == 32);
static_assert(offsetof(UtilityFileOptions, blanks34) == 34);
static_assert(offsetof(UtilityFileOptions, name) == 66);
static_assert(offsetof(UtilityFileOptions, flags) == 80);
static_assert(offsetof(UtilityFileOptions, one) == 84);

// Name record of HostDataSetCreate and HostMemberDelete: an 8-character
// library field and a member name with its length.
struct DataSetNameRecord {
  char library[8];
  std::uint16_t member_length;
  char member[32];
};

}  // namespace nuv

#pragma once
// Records exchanged with the host's output-delivery service: the attribute
// items that describe objects and operations, and the method tables through
// which every output object is driven by method number.
#include <cstddef>
#include <cstdint>

namespace nuv {

enum class AttributeType : std::uint16_t {
  Int = 3,
  Double = 5,
  ObjectOut = 12,
  IntAt12 = 13,
  Pointer = 17,
  Text = 20,
  TextValue = 66,
};

// The value word of an attribute read as its two narrow fields (types 20, 13).
struct OutputAttributePackedFields {
  std::uint16_t reserved8;
  std::uint16_t text_length;  // +10: type 20
  std::int32_t int_at12;      // +12: type 13
};

struct OutputAttribute {
  std::uint16_t key;   // +0
  std::uint16_t type;  // +2
  std::uint8_t reserved4[4];
  union {                                // +8
    std::int64_t int_value;              // type 3 (low half)
    double double_value;                 // type 5
    void* object;                        // types 12 (written by the host), 17, 66
    OutputAttributePackedFields packed;  // types 20, 13
  };
  const char* text;  // +16: type 20, not terminated
};
static_assert(sizeof(OutputAttribute) == 24);
static_assert(offsetof(OutputAttribute, key) == 0);
static_assert(offsetof(OutputAttribute, type) == 2);
static_assert(offsetof(OutputAttribute, int_value) == 8);
static_assert(offsetof(OutputAttribute, text) == 16);

struct ObjectMethodEntry;
struct ObjectMethodTable;

using ObjectMethodFn = std::int32_t (*)(void* object, void* data_word, std::int64_t constant,
                                        std::int64_t attribute_count, OutputAttribute* attributes);

struct MethodHandlerRecord {
  ObjectMethodFn routine;  // +0
  std::uint8_t reserved8[8];
  std::int32_t constant;  // +16
  std::int32_t reserved20;
};
static_assert(offsetof(MethodHandlerRecord, constant) == 16);

struct ObjectMethodEntry {
  ObjectMethodEntry* next;       // +0
  void* data_word;               // +8
  MethodHandlerRecord* handler;  // +16
  std::int32_t method_number;    // +24
  std::int32_t reserved28;
};
static_assert(offsetof(ObjectMethodEntry, data_word) == 8);
static_assert(offsetof(ObjectMethodEntry, handler) == 16);
static_assert(offsetof(ObjectMethodEntry, method_number) == 24);

struct ObjectMethodTable {
  void* reserved0;                    // +0
  const ObjectMethodTable* parent;    // +8
  ObjectMethodEntry* const* buckets;  // +16
  std::uint8_t reserved24[24];
  MethodHandlerRecord* get_attributes;  // +48: fixed operation 2
  void* get_attributes_data;            // +56
  std::uint8_t reserved64[16];
  MethodHandlerRecord* release;  // +80: fixed operation 4
  void* release_data;            // +88
  std::uint8_t reserved96[32];
  std::int32_t bucket_mask;  // +128
  std::int32_t reserved132;
};
static_assert(offsetof(ObjectMethodTable, parent) == 8);
static_assert(offsetof(ObjectMethodTable, buckets) == 16);
static_assert(offsetof(ObjectMethodTable, get_attributes) == 48);
static_assert(offsetof(ObjectMethodTable, get_attributes_data) == 56);
static_assert(offsetof(ObjectMethodTable, release) == 80);
static_assert(offsetof(ObjectMethodTable, release_data) == 88);
static_assert(offsetof(ObjectMethodTable, bucket_mask) == 128);

// Typed handles of the host's output objects that the module keeps between
// calls. The module never looks inside them: each is an output object driven
// by method number (it starts with an OutputObjectHeader), and the host's
// services take it as a plain object pointer.
struct OutputSession;  // what HostOutputOpen opens for a step
struct OutputManager;  // the step's output manager, made in the session
struct OutputGroup;    // a group of tables opened on the manager

// Every output object starts with a pointer to its method table.
struct OutputObjectHeader {
  const ObjectMethodTable* methods;
};

inline constexpr std::int32_t kMethodNotFound = static_cast<std::int32_t>(0x80008001u);
inline constexpr std::int64_t kFixedOperationGetAttributes = 2;
inline constexpr std::int64_t kFixedOperationRelease = 4;

// Method numbers.
namespace method {
inline constexpr int kCreateObject = 147;
inline constexpr int kOpenGroup = 300;
inline constexpr int kTableFromTemplate = 422;
inline constexpr int kDefineColumn = 338;
inline constexpr int kEndColumns = 298;
inline constexpr int kNextRow = 329;
inline constexpr int kEndRows = 299;
inline constexpr int kPublish = 428;
inline constexpr int kLabelValue = 164;
inline constexpr int kTemplateVariable = 316;
inline constexpr int kNote = 358;
inline constexpr int kMatrixBlock = 388;
inline constexpr int kGraphDynamics = 2826;
inline constexpr int kGraphDataDefine = 318;
inline constexpr int kGraphDataRows = 323;
inline constexpr int kGraphDataEnd = 346;
inline constexpr int kManagerSync = 435;
inline constexpr int kManagerProcedureTitle = 439;
inline constexpr int kTableExtra = 362;
inline constexpr int kDrawGraph = 708;
// Graph data object: observations handed over in memory (a GraphRowBlock).
inline constexpr int kGraphDataInMemory = 2830;
}  // namespace method

// Attribute keys whose meaning the module fixes.
namespace key {
inline constexpr std::uint16_t kPublishedObject = 0;
inline constexpr std::uint16_t kName = 138;
inline constexpr std::uint16_t kClass = 143;
inline constexpr std::uint16_t kObjectOut = 144;
inline constexpr std::uint16_t kKind = 146;
inline constexpr std::uint16_t kManagerParent = 148;
inline constexpr std::uint16_t kDecimals = 270;
inline constexpr std::uint16_t kWidthB = 272;
inline constexpr std::uint16_t kValue = 285;
inline constexpr std::uint16_t kGroupIsModel = 286;
inline constexpr std::uint16_t kGroupKindText = 288;
inline constexpr std::uint16_t kWidthA = 289;
inline constexpr std::uint16_t kLabel = 296;
inline constexpr std::uint16_t kTemplatePath = 339;
inline constexpr std::uint16_t kNoteFlag = 371;
inline constexpr std::uint16_t kMessageGroup = 383;
inline constexpr std::uint16_t kProcedureFlag = 440;
inline constexpr std::uint16_t kNoteText = 577;
inline constexpr std::uint16_t kPlotSetting = 1334;
inline constexpr std::uint16_t kTitleFlag = 2558;
inline constexpr std::uint16_t kGraphRowBlock = 2831;  // type 17: a GraphRowBlock
}  // namespace key

// Observations of a graph data object handed to the host in memory, when no
// data set is kept behind the object. The module calls the object's method
// kGraphDataInMemory with one attribute (key kGraphRowBlock, type Pointer,
// the value pointing at this record) once per block of rows, after the
// object is made and before it is published; the host copies the values
// during the call. Every block of one object names the same numeric
// variables in the same order; the host answers a block that does not, or
// a record it cannot read, with a negative status and keeps none of it.
// The first block says how many rows the object is to get in all
// (expected_rows, 0 when the module cannot tell), so that the host sizes
// its columns once instead of growing them block by block; the host still
// takes more or fewer rows than said, and reads the field of the first
// block only.
struct GraphRowBlock {
  std::int32_t variable_count;  // numeric variables, at least one
  std::int32_t reserved4;
  const char* const* names;    // variable_count zero-terminated names
  const double* values;        // row_count * variable_count values, one row after another
  std::int64_t row_count;      // zero or more
  std::int64_t expected_rows;  // first block: the rows of all blocks, 0 or more (0: not known)
};
static_assert(offsetof(GraphRowBlock, names) == 8);
static_assert(offsetof(GraphRowBlock, values) == 16);
static_assert(offsetof(GraphRowBlock, row_count) == 24);
static_assert(offsetof(GraphRowBlock, expected_rows) == 32);
static_assert(sizeof(GraphRowBlock) == 40);

}  // namespace nuv

#pragma once
// Reading the attribute arrays the module passes to output methods. The
// value types and keys below are the ones the module's table, matrix, graph
// and optimiser writers use beyond those named in interface/output_delivery.h.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/output/output_document.h"
#include "host/output/text_values.h"
#include "interface/output_delivery.h"

namespace nuvhost::ozr {

namespace attr_type {
inline constexpr std::uint16_t kCharacter = 1;  // one character in the value word
inline constexpr std::uint16_t kInt = 3;        // int32 in the low half of the value word
inline constexpr std::uint16_t kIntValue = 4;   // int32 shown as a value
inline constexpr std::uint16_t kDouble = 5;
inline constexpr std::uint16_t kFixedText = 6;   // pointer to fixed-width characters
inline constexpr std::uint16_t kLabelArray = 7;  // pointer to an array of label records
inline constexpr std::uint16_t kIntPointer = 9;
inline constexpr std::uint16_t kDoublePointer = 11;
inline constexpr std::uint16_t kObject = 12;      // object handle, given or returned
inline constexpr std::uint16_t kIntAt12 = 13;     // int32 at byte 12
inline constexpr std::uint16_t kPointer = 17;     // cell address or handle, given or returned
inline constexpr std::uint16_t kText = 20;        // length at byte 10, pointer at byte 16
inline constexpr std::uint16_t kHandleList = 27;  // count at byte 10, pointer at byte 16
inline constexpr std::uint16_t kTextValue = 66;
inline constexpr std::uint16_t kTextValueAddress = 67;  // pointer to a text-value pointer
}  // namespace attr_type

namespace attr_key {
using namespace nuv::key;
inline constexpr std::uint16_t kColumnType = 103;
inline constexpr std::uint16_t kShape = 105;
inline constexpr std::uint16_t kTermFlag = 211;
inline constexpr std::uint16_t kHeading = 267;
inline constexpr std::uint16_t kValueB = 287;  // factoid value, template-variable value
inline constexpr std::uint16_t kCell = 285;
inline constexpr std::uint16_t kTextLength = 289;
inline constexpr std::uint16_t kTermName = 299;
inline constexpr std::uint16_t kRowsContinue = 300;
inline constexpr std::uint16_t kDataView = 307;
inline constexpr std::uint16_t kSecondLabel = 310;
inline constexpr std::uint16_t kVariableName = 311;
inline constexpr std::uint16_t kLibrary = 319;
inline constexpr std::uint16_t kMember = 320;
inline constexpr std::uint16_t kViewOut = 321;
inline constexpr std::uint16_t kFormat = 340;
inline constexpr std::uint16_t kVariable = 348;
inline constexpr std::uint16_t kEquationLeft = 363;
inline constexpr std::uint16_t kEquationConstant = 364;
inline constexpr std::uint16_t kTermCoefficient = 365;
inline constexpr std::uint16_t kTextValueB = 374;  // factoid value given as a text
inline constexpr std::uint16_t kEntryColumn = 376;
inline constexpr std::uint16_t kTitle = 378;
inline constexpr std::uint16_t kMatrixValues = 389;
inline constexpr std::uint16_t kMatrixDim390 = 390;
inline constexpr std::uint16_t kMatrixDim391 = 391;
inline constexpr std::uint16_t kIntOutPointer = 393;
inline constexpr std::uint16_t kColumnLabels = 398;
inline constexpr std::uint16_t kFixedRowLabels = 399;
inline constexpr std::uint16_t kFixedRowLabelWidth = 400;
inline constexpr std::uint16_t kRecordRowLabels = 402;
inline constexpr std::uint16_t kRowLabels = 408;
inline constexpr std::uint16_t kRecordColumnLabels = 412;
inline constexpr std::uint16_t kBoundObject = 504;
inline constexpr std::uint16_t kDataHandleOut = 784;
inline constexpr std::uint16_t kGraphData = 2829;
}  // namespace attr_key

// Walks one attribute array; the typed readers return nothing for an absent
// key and remember the first malformed value as the call's status.
class AttributeReader {
 public:
  AttributeReader(std::int64_t count, nuv::OutputAttribute* items, const TextValueStore& texts);

  std::int32_t status() const { return status_; }
  void Fail(std::int32_t status) {
    if (status_ == 0) status_ = status;
  }
  std::span<nuv::OutputAttribute> items() const { return items_; }
  nuv::OutputAttribute* Find(std::uint16_t key) const;
  bool Has(std::uint16_t key) const { return Find(key) != nullptr; }

  std::optional<OutputText> Text(std::uint16_t key);
  std::optional<std::int64_t> Int(std::uint16_t key);
  std::optional<double> Double(std::uint16_t key);
  std::optional<void*> Pointer(std::uint16_t key);  // types 6, 7, 9, 11, 12, 17, 66

  OutputText TextOf(const nuv::OutputAttribute& item);
  std::optional<std::int64_t> IntOf(const nuv::OutputAttribute& item);
  void* PointerOf(const nuv::OutputAttribute& item);
  // A value shown in the output: a number, an integer or a text.
  OutputCell ValueOf(const nuv::OutputAttribute& item);

 private:
  std::span<nuv::OutputAttribute> items_;
  const TextValueStore& texts_;
  std::int32_t status_ = 0;
};

}  // namespace nuvhost::ozr

#pragma once
// The narrow output interface of the optimiser's tables. Every table goes
// to the host's output-delivery service under a template "Hubo.NLP." +
// name, with labels from message group 549; the implementation that talks
// to the host is HostTableOutput, tests record the calls instead. Each call
// returns false when the host refused it; the table routine then stops (the
// implementation has already reported the status).
#include <cstdint>
#include <string_view>

#include "optimizer/framework/optimizer_context.h"

namespace kestrel::optimizer {

inline constexpr int kOptimizerMessageGroup = 549;
inline constexpr std::string_view kOptimizerTemplatePrefix = "Hubo.NLP.";

// A parameter or function name record: a 16-bit length and 32 characters.
struct NameRecord {
  std::int16_t length = 0;
  char text[32] = {};
};
static_assert(sizeof(NameRecord) == 34);

class OptimizerTableOutput {
 public:
  virtual ~OptimizerTableOutput() = default;

  // A label/value summary ("factoid") under template prefix + name, with the
  // message label in both label attributes.
  virtual bool BeginFactoid(std::string_view name, int labelMessage) = 0;
  virtual bool FactoidInteger(int position, int labelMessage, std::int32_t value, int width,
                              int decimals) = 0;
  virtual bool FactoidDouble(int position, int labelMessage, double value, int width, int decimals) = 0;
  virtual bool EndFactoid() = 0;

  // A data table: create, columns bound to cells read at every row, end of
  // columns, bind to prefix + name (returns the handle), rows, end of rows
  // (continued: more rows follow after a later bind), publish.
  virtual void* CreateTable(std::string_view name, int labelMessage) = 0;
  virtual bool SetTableAttribute(void* table, std::uint16_t key, std::int32_t value) = 0;
  virtual bool IntegerColumn(void* table, std::string_view name, const std::int32_t* cell) = 0;
  virtual bool DoubleColumn(void* table, std::string_view name, const double* cell) = 0;
  virtual bool TextColumn(void* table, std::string_view name, const TextCell* cell) = 0;
  virtual bool EndColumns(void* table) = 0;
  virtual void* Bind(void* table, std::string_view name) = 0;
  virtual bool Row(void* table) = 0;
  virtual bool EndRows(void* table, bool continued) = 0;
  virtual bool Publish(void* handle) = 0;

  // A vector or matrix table (kinds: k >= 1 k columns by columns; 0 packed
  // lower triangle; -1 n x n; -2 two columns "Parms" and "Grad"; -3 one
  // column "Parms"); labels null: X1, X2, ...
  virtual bool VectorTable(std::string_view name, int kind, int rows, const double* data,
                           const NameRecord* labels, int titleMessage, int labelMessage) = 0;

  // The first character of message 549/number (for one-character markers).
  virtual char MessageCharacter(int number) = 0;
};

}  // namespace kestrel::optimizer

#pragma once
// The optimiser's tables through the host's output-delivery service, on an
// output manager object. A refused call is reported once through the host's
// status message and the call returns false.
#include <cstdint>
#include <string_view>

#include "optimizer/framework/table_output.h"

namespace kestrel::optimizer {

class HostTableOutput final : public OptimizerTableOutput {
 public:
  explicit HostTableOutput(void* manager) : manager_(manager) {}

  bool BeginFactoid(std::string_view name, int labelMessage) override;
  bool FactoidInteger(int position, int labelMessage, std::int32_t value, int width, int decimals) override;
  bool FactoidDouble(int position, int labelMessage, double value, int width, int decimals) override;
  bool EndFactoid() override;
  void* CreateTable(std::string_view name, int labelMessage) override;
  bool SetTableAttribute(void* table, std::uint16_t key, std::int32_t value) override;
  bool Column(void* table, ColumnKind kind, std::string_view name, const void* cell,
              const ColumnFormat& format) override;
  bool SetTemplateVariable(void* table, std::string_view variable, const MessageText& value) override;
  bool EndColumns(void* table) override;
  void* Bind(void* table, std::string_view name) override;
  bool Row(void* table) override;
  bool EndRows(void* table, bool continued) override;
  bool Publish(void* handle) override;
  bool VectorTable(std::string_view name, int kind, int rows, const double* data, const NameRecord* labels,
                   int titleMessage, int labelMessage) override;
  bool Matrix(const MatrixTable& matrix) override;
  bool Note(const MessageText& text, int placement) override;
  bool Signal() override;
  char MessageCharacter(int number) override;
  void MessagePieces(int number, int count, int width, char* pieces) override;
  void MessageField(int number, int width, char* field) override;

 private:
  void* manager_;
  void* factoid_ = nullptr;
};

}  // namespace kestrel::optimizer

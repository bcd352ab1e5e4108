#pragma once
// The optimiser's tables through the host's output-delivery service, on an
// output manager object. A refused call is handed, as the host's status, to
// the receiver the procedure layer gives, which writes the host's text of it
// at once, and the call returns false.
//
// The labels taken from the message catalogue are cut to their fields when
// a text is too long for them; what the text routines found wrong is handed
// to the hook the procedure layer gives, which reports it (the optimiser
// writes no message of its own about the message file).
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "interface/output_delivery.h"
#include "kernels/message_texts.h"
#include "module/host/findings.h"
#include "optimizer/context/table_output.h"

namespace kestrel::optimizer {

// The step's output manager the tables are made on (empty: no manager, for
// a user of the message texts alone).
struct ManagerHandle {
  nuv::OutputManager* host = nullptr;
};

// Receives the faults of one catalogue text (called only when there are any).
using MessageTextFaultHook = std::function<void(const MessageTextFaults& faults)>;

class HostTableOutput final : public OptimizerTableOutput {
 public:
  HostTableOutput(ManagerHandle manager, MessageTextFaultHook onTextFaults, FindingsReceiver onCallRefused)
      : manager_(manager), onTextFaults_(std::move(onTextFaults)), onCallRefused_(std::move(onCallRefused)) {}

  bool BeginFactoid(std::string_view name, TableMessage labelMessage) override;
  bool FactoidInteger(int position, TableMessage labelMessage, std::int32_t value, int width,
                      int decimals) override;
  bool FactoidDouble(int position, TableMessage labelMessage, double value, int width, int decimals) override;
  bool EndFactoid() override;
  TableHandle CreateTable(std::string_view name, TableMessage labelMessage) override;
  bool SetTableAttribute(TableHandle table, std::uint16_t key, std::int32_t value) override;
  bool Column(TableHandle table, std::string_view name, ColumnCell cell, const ColumnFormat& format) override;
  bool SetTemplateVariable(TableHandle table, std::string_view variable, const MessageText& value) override;
  bool EndColumns(TableHandle table) override;
  OutputHandle Bind(TableHandle table, std::string_view name) override;
  bool Row(TableHandle table) override;
  bool EndRows(TableHandle table, bool continued) override;
  bool Publish(OutputHandle handle) override;
  bool VectorTable(std::string_view name, int kind, int rows, std::span<const double> data,
                   std::span<const NameRecord> labels, TableMessage titleMessage,
                   TableMessage labelMessage) override;
  bool Matrix(const MatrixTable& matrix) override;
  bool Note(const MessageText& text, int placement) override;
  bool Signal() override;
  char MessageCharacter(TableMessage message) override;
  void MessagePieces(TableMessage message, int width, std::span<char> pieces) override;
  void MessageField(TableMessage message, std::span<char> field) override;

 private:
  void PassUp(const MessageTextFaults& faults) const;

  ManagerHandle manager_;
  MessageTextFaultHook onTextFaults_;
  FindingsReceiver onCallRefused_;
  TableHandle factoid_;
};

}  // namespace kestrel::optimizer

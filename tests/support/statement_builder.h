#pragma once
// Builds parsed statement records by hand, the way the host's parser leaves
// them, for tests of the code that reads them.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "interface/option_names.h"
#include "interface/statements.h"

namespace testing_support {

class StatementBuilder {
 public:
  static constexpr int kSlots = 128;

  explicit StatementBuilder(const std::string& name) {
    statement_.slots = slots_.data();
    std::memset(statement_.name, ' ', sizeof statement_.name);
    std::memcpy(statement_.name, name.data(), std::min(name.size(), sizeof statement_.name));
  }
  StatementBuilder(const StatementBuilder&) = delete;

  StatementBuilder& Bit(int n) {
    statement_.option_bits[n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    return *this;
  }
  StatementBuilder& Value(int n, double value) {
    slots_[static_cast<std::size_t>(n)].present = 1;
    slots_[static_cast<std::size_t>(n)].number = value;
    return *this;
  }
  // A default written into the value field without the present byte.
  StatementBuilder& DefaultValue(int n, double value) {
    slots_[static_cast<std::size_t>(n)].number = value;
    return *this;
  }
  StatementBuilder& List(int n, std::vector<double> values) {
    lists_.push_back(std::move(values));
    auto& slot = slots_[static_cast<std::size_t>(n)];
    slot.present = 1;
    slot.list.count = static_cast<std::int32_t>(lists_.back().size());
    slot.list.capacity = slot.list.count;
    slot.items = lists_.back().data();
    return *this;
  }
  // The same by the names the grammar gives the bits and slots.
  template <kestrel::OptionBitName B>
  StatementBuilder& Bit(B bit) {
    return Bit(kestrel::OptionNumber(bit));
  }
  template <kestrel::OptionSlotName S>
  StatementBuilder& Value(S slot, double value) {
    return Value(kestrel::OptionNumber(slot), value);
  }
  template <kestrel::OptionSlotName S>
  StatementBuilder& DefaultValue(S slot, double value) {
    return DefaultValue(kestrel::OptionNumber(slot), value);
  }
  template <kestrel::OptionSlotName S>
  StatementBuilder& List(S slot, std::vector<double> values) {
    return List(kestrel::OptionNumber(slot), std::move(values));
  }
  nuv::ParsedStatement* get() { return &statement_; }

 private:
  nuv::ParsedStatement statement_{};
  std::vector<nuv::OptionSlot> slots_ = std::vector<nuv::OptionSlot>(kSlots);
  std::deque<std::vector<double>> lists_;
};

}  // namespace testing_support

/*
 * Builds by hand the statement record a parser would otherwise deliver, together with the memory
 * it refers to. The constructor writes the prefixed name and fills the name, kind and members
 * slots; chained calls then add further slots and option bits. The record points into the slot
 * array, and slots point into buffers kept by the same object, so that object must outlive every
 * use of its record.
 */
#pragma once
// EFFECT statement records made by hand, in the form the host's parser
// hands statements over (name text, option bits, option slots): neither
// grammar of this module declares the statement, so the tests of the
// constructed-effect paths build its records themselves.
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "design/constructed_build.h"
#include "interface/statements.h"

namespace design_test {

struct EffectStatement {
  EffectStatement(const std::string& name, std::int32_t kind, std::vector<std::int32_t> members) {
    // The blanks pad the field behind the prefix, whose terminating NUL is left out by the size
    // minus one.
    std::memset(record.name, ' ', sizeof record.name);
    std::memcpy(record.name, kestrel::kEffectStatementPrefix, sizeof kestrel::kEffectStatementPrefix - 1);
    // The slot array has its full size before the constructor body runs. Growing it later could
    // move it and leave this pointer dangling.
    record.slots = slots.data();
    Text(kestrel::effect_slot::kName, name);
    Number(kestrel::effect_slot::kKind, kind);
    Codes(kestrel::effect_slot::kMembers, std::move(members));
  }
  // A copied record would still point at the slots and buffers of its source, so copying is ruled
  // out.
  EffectStatement(const EffectStatement&) = delete;
  EffectStatement& operator=(const EffectStatement&) = delete;

  EffectStatement& Text(int slot, const std::string& text) {
    // The layout is a two-byte length in native byte order, the characters, then a NUL: "x1" takes
    // 2 + 2 + 1 = 5 bytes.
    std::vector<char>& bytes = texts.emplace_back(sizeof(std::uint16_t) + text.size() + 1, '\0');
    const auto length = static_cast<std::uint16_t>(text.size());
    std::memcpy(bytes.data(), &length, sizeof length);
    std::memcpy(bytes.data() + sizeof length, text.data(), text.size());
    slots[static_cast<std::size_t>(slot)].present = 1;
    slots[static_cast<std::size_t>(slot)].items = bytes.data();
    return *this;
  }
  EffectStatement& Number(int slot, double value) {
    slots[static_cast<std::size_t>(slot)].present = 1;
    slots[static_cast<std::size_t>(slot)].number = value;
    return *this;
  }
  EffectStatement& Codes(int slot, std::vector<std::int32_t> codes) {
    std::vector<std::int32_t>& kept = code_lists.emplace_back(std::move(codes));
    nuv::OptionSlot& s = slots[static_cast<std::size_t>(slot)];
    s.present = 1;
    s.list.count = static_cast<std::int32_t>(kept.size());
    s.list.capacity = s.list.count;
    // An empty list still counts as present, with count 0 and a null item pointer.
    s.items = kept.empty() ? nullptr : kept.data();
    return *this;
  }
  EffectStatement& Numbers(int slot, std::vector<double> numbers) {
    std::vector<double>& kept = number_lists.emplace_back(std::move(numbers));
    nuv::OptionSlot& s = slots[static_cast<std::size_t>(slot)];
    s.present = 1;
    s.list.count = static_cast<std::int32_t>(kept.size());
    s.list.capacity = s.list.count;
    s.items = kept.empty() ? nullptr : kept.data();
    return *this;
  }
  EffectStatement& Bit(int n) {
    // Bits count from the high end of each byte: n = 10 sets 0x80 >> 2 = 0x20 in byte 1.
    record.option_bits[n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    return *this;
  }

  nuv::ParsedStatement record{};
  std::vector<nuv::OptionSlot> slots = std::vector<nuv::OptionSlot>(kestrel::effect_slot::kCount);
  std::deque<std::vector<char>> texts;
  std::deque<std::vector<std::int32_t>> code_lists;
  std::deque<std::vector<double>> number_lists;
};

}  // namespace design_test

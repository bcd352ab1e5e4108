/*
 * Turns the keyed, type-tagged attribute array of an output call into typed values. The
 * constructor bounds the array, the readers that take a key look an item up with Find, and those
 * that take an item decode it by its type. An absent key is no error, but a type the reader does
 * not accept sets the status through Fail, which keeps the first failure. Callers need status()
 * after reading, since a failed read can look like an empty value.
 */
#include "host/output/attributes.h"

#include "host/output/status_text.h"

namespace nuvhost::ozr {

namespace {
// More attributes than any writer passes is taken as a corrupted count.
constexpr std::int64_t kMostAttributes = 4096;
}  // namespace

AttributeReader::AttributeReader(std::int64_t count, nuv::OutputAttribute* items, const TextValueStore& texts)
    : texts_(texts) {
  if (count < 0 || count > kMostAttributes || (count > 0 && items == nullptr)) {
    // items_ stays empty here, so every later lookup finds nothing and only the status tells a
    // rejected array from an empty one.
    status_ = ozr_status::kBadAttributes;
    return;
  }
  if (count > 0) items_ = std::span<nuv::OutputAttribute>(items, static_cast<std::size_t>(count));
}

nuv::OutputAttribute* AttributeReader::Find(std::uint16_t key) const {
  for (auto& item : items_) {
    // The first item wins when a key occurs twice.
    if (item.key == key) return &item;
  }
  return nullptr;
}

OutputText AttributeReader::TextOf(const nuv::OutputAttribute& item) {
  switch (item.type) {
    case attr_type::kText:
      if (item.text == nullptr) {
        if (item.packed.text_length != 0) Fail(ozr_status::kBadAttributes);
        return {};
      }
      // The stored length decides where the text ends, so zero bytes inside it are kept.
      return OutputText{std::string(item.text, item.packed.text_length)};
    case attr_type::kTextValue: {
      // A null text object stands for "no text" (an optional title).
      if (item.object == nullptr) return {};
      const TextValue* value = texts_.Find(item.object);
      if (value == nullptr) {
        Fail(ozr_status::kBadText);
        return {};
      }
      return value->value;
    }
    case attr_type::kTextValueAddress: {
      if (item.object == nullptr) {
        Fail(ozr_status::kBadAttributes);
        return {};
      }
      // One more indirection than kTextValue: the pointer is read from the given address, then
      // looked up among the known texts.
      const TextValue* value = texts_.Find(*static_cast<void* const*>(item.object));
      if (value == nullptr) {
        Fail(ozr_status::kBadText);
        return {};
      }
      return value->value;
    }
    case attr_type::kCharacter:
      return OutputText{std::string(1, static_cast<char>(item.int_value & 0xFF))};
    default:
      Fail(ozr_status::kBadAttributes);
      return {};
  }
}

std::optional<std::int64_t> AttributeReader::IntOf(const nuv::OutputAttribute& item) {
  switch (item.type) {
    case attr_type::kInt:
    case attr_type::kIntValue:
      // Only the low 32 bits count, read as signed: 0xFFFFFFFF gives -1.
      return static_cast<std::int32_t>(item.int_value & 0xFFFFFFFF);
    case attr_type::kIntAt12:
      return item.packed.int_at12;
    default:
      Fail(ozr_status::kBadAttributes);
      return std::nullopt;
  }
}

// A null result is either a stored null or a refused type; the latter also sets the status.
void* AttributeReader::PointerOf(const nuv::OutputAttribute& item) {
  switch (item.type) {
    case attr_type::kFixedText:
    case attr_type::kLabelArray:
    case attr_type::kIntPointer:
    case attr_type::kDoublePointer:
    case attr_type::kObject:
    case attr_type::kPointer:
    case attr_type::kTextValue:
      return item.object;
    default:
      Fail(ozr_status::kBadAttributes);
      return nullptr;
  }
}

OutputCell AttributeReader::ValueOf(const nuv::OutputAttribute& item) {
  switch (item.type) {
    case attr_type::kDouble:
      return OutputCell::FromDouble(item.double_value);
    case attr_type::kInt:
    case attr_type::kIntValue:
    case attr_type::kIntAt12:
      // The dereference relies on IntOf accepting these same three types, so a type added here
      // must be added there too.
      return OutputCell::FromInteger(*IntOf(item));
    case attr_type::kText:
    case attr_type::kTextValue:
    case attr_type::kTextValueAddress:
    case attr_type::kCharacter:
      return OutputCell::FromText(TextOf(item).text);
    default:
      Fail(ozr_status::kBadAttributes);
      return {};
  }
}

std::optional<OutputText> AttributeReader::Text(std::uint16_t key) {
  const nuv::OutputAttribute* item = Find(key);
  if (item == nullptr) return std::nullopt;
  return TextOf(*item);
}

std::optional<std::int64_t> AttributeReader::Int(std::uint16_t key) {
  const nuv::OutputAttribute* item = Find(key);
  if (item == nullptr) return std::nullopt;
  return IntOf(*item);
}

std::optional<double> AttributeReader::Double(std::uint16_t key) {
  const nuv::OutputAttribute* item = Find(key);
  if (item == nullptr) return std::nullopt;
  if (item->type == attr_type::kDouble) return item->double_value;
  // Integers are widened, so an item holding 3 reads as 3.0.
  if (auto value = IntOf(*item)) return static_cast<double>(*value);
  return std::nullopt;
}

std::optional<void*> AttributeReader::Pointer(std::uint16_t key) {
  const nuv::OutputAttribute* item = Find(key);
  if (item == nullptr) return std::nullopt;
  return PointerOf(*item);
}

}  // namespace nuvhost::ozr

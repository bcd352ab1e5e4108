#pragma once
// Text-value objects: the host-owned texts the module passes in output
// attributes (names, labels, template paths, titles). The store knows every
// live one, so that an attribute holding anything else is refused.
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/output/output_document.h"

namespace nuvhost::ozr {

struct TextValue {
  OutputText value;
};

class TextValueStore {
 public:
  // The text value of the text: one value for equal texts (a text value is
  // never changed nor released singly), so a step that makes the same
  // labels, names and template paths for every BY group holds them once.
  void* Make(OutputText text);
  // Null when the handle is not a text value of this store.
  const TextValue* Find(const void* handle) const;
  void Clear();
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<std::unique_ptr<TextValue>> values_;
  std::unordered_set<const void*> live_;
  // The value of each text, by its catalogue numbers and characters.
  std::unordered_map<std::string, const TextValue*> by_text_;
};

// The host's printf: %d %i %u %x %o %c with h/l/ll/z, %f %e %g, "%s" for a
// terminated text, "%*s" for (int length, text) and "%Ns" for a text of
// exactly N characters (neither needs a terminator), "%k" for a text value
// of the store; anything it does not know is copied as written.
std::string FormatHostText(const char* format, std::va_list args, const TextValueStore& store);

}  // namespace nuvhost::ozr

#pragma once
// The session's results as JSON, for `nuv --json FILE`:
// {"steps":[{"procedure","completion","log":[...],"objects":[...]}]}.
// Numbers keep 17 significant digits; a missing value is null, a special
// missing value {"missing":".A"}; a non-finite number that is not a missing
// value is {"nonfinite":"NaN"|"Infinity"|"-Infinity"}, never a bare NaN.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/session.h"

namespace nuvhost {

struct OutputItem;

// One output object as the "objects" array holds it.
std::string JsonObjectText(const OutputItem& item);

// The whole document as text.
std::string SessionJson(const Session& session);
// Writes it to the stream.
void WriteJson(const Session& session, std::ostream& out);
// Writes it to a file; false (with the reason in `error`) when the file
// cannot be written.
bool WriteJson(const Session& session, const std::string& path, std::string* error = nullptr);

namespace ozr {

// A small streaming JSON writer: commas and nesting are its business, the
// caller says what comes next.
class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view text);
  void Number(double value);  // 17 significant digits; non-finite as an object
  void Integer(std::int64_t value);
  void Bool(bool value);
  void Null();

  const std::string& text() const { return out_; }

 private:
  void BeforeValue();

  std::string out_;
  std::vector<bool> first_in_level_;
  bool after_key_ = false;
};

}  // namespace ozr
}  // namespace nuvhost

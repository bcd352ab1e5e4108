// The host's formats of data-set variables: preparing and opening a
// variable's format (table 30 entries 3, 347 and 25) and formatting numeric
// and character values by it. Entries 184 and 186 format matrix cells
// (cell_format_services.cpp).
#include "host/datasets/format_services.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/core/session.h"
#include "host/datasets/data_set_api.h"
#include "host/datasets/value_text.h"
#include "interface/design_slots.h"
#include "interface/missing_values.h"

namespace nuvhost {

namespace {

constexpr int kDefaultNumericWidth = 12;
constexpr int kLargestPrecision = 17;

enum class FormatKind { Best, Fixed, Character };

struct OpenFormat {
  FormatKind kind = FormatKind::Best;
  int width = 0;
  int decimals = 0;
  bool has_format = false;
};

// Settles the kind first: a character variable, or a format name starting with "$" even on a
// numeric one, gives Character. A numeric variable without a format gets Best in 12 characters.
// Otherwise BEST alone gives Best and every other name, the empty one included, is treated as w.d:
// width 8 and 2 decimals without a name give Fixed 8.2.
OpenFormat FormatOf(const nuv::VariableAttributes& variable) {
  OpenFormat format;
  const bool character = variable.type == nuv::kVariableCharacter;
  const std::string name = variable.format_name != nullptr
                               ? ToUpper(std::string(variable.format_name, variable.format_name_length))
                               : std::string();
  const bool has_format = variable.format_name_length != 0 || variable.format_width != 0;
  format.has_format = has_format;
  if (character || (!name.empty() && name[0] == '$')) {
    format.kind = FormatKind::Character;
    format.width = has_format && variable.format_width > 0 ? variable.format_width : variable.length;
    return format;
  }
  if (!has_format) {
    format.width = kDefaultNumericWidth;
    return format;
  }
  format.width = variable.format_width > 0 ? variable.format_width : kDefaultNumericWidth;
  format.decimals = variable.format_decimals;
  format.kind = name == "BEST" ? FormatKind::Best : FormatKind::Fixed;
  return format;
}

std::string RightAligned(const std::string& text, int width) {
  if (static_cast<int>(text.size()) >= width) return text.substr(0, static_cast<std::size_t>(width));
  return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

std::string MissingText(double value, int width) {
  const std::uint8_t tag = nuv::MissingTag(value);
  char code = '.';
  if (tag != nuv::kOrdinaryMissingTag) {
    // The tag is matched by trying the 26 letters and the underscore in turn; one that fits none
    // of them is shown as ".".
    for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ_")) {
      if (nuv::MissingTag(nuv::MissingValue(c)) == tag) code = c;
    }
  }
  return RightAligned(std::string(1, code), width);
}

std::string Apply(const OpenFormat& format, const nuv::VariableAttributes* variable, double number,
                  std::string_view text, int width) {
  // No width asked for: the format's own is used, which FormatOf has filled in.
  if (width <= 0) width = format.width;
  if (format.kind == FormatKind::Character) {
    std::string out(text.substr(0, std::min<std::size_t>(text.size(), static_cast<std::size_t>(width))));
    out.resize(static_cast<std::size_t>(width), ' ');
    return out;
  }
  (void)variable;
  if (format.kind == FormatKind::Fixed) return FormatFixed(number, width, format.decimals);
  return FormatBest(number, width);
}

// ---- table 30 entries ----
int LoadVariableFormats(nuv::Handle, int, const std::int32_t*, int) {
  // The formats of a data set's variables are read with the data set.
  return 0;
}

int FormatOpen(nuv::Handle, nuv::Handle, nuv::Handle data_set, int, std::int32_t* number, int, int, void*) {
  if (number == nullptr) return -1;
  auto* variable = const_cast<nuv::VariableAttributes*>(VariableAttributesOf(data_set, *number));
  if (variable == nullptr) return -1;
  variable->format_handle = OpenVariableFormat(*variable);
  return 0;
}

int FormatRelease(nuv::Handle, nuv::Handle format) {
  CloseVariableFormat(format);
  return 0;
}

}  // namespace

// Tries 17 significant digits, then one fewer each time, until the text fits: 1/3 in 6 characters
// stops at 4 digits with "0.3333". If even one digit is too long the field is filled with "*", as
// for 123456 in 3 characters, where the last try is "1E+05".
std::string FormatBest(double value, int width) {
  if (width <= 0) return {};
  if (nuv::IsMissing(value)) return MissingText(value, width);
  if (!std::isfinite(value)) return std::string(static_cast<std::size_t>(width), '*');
  char buffer[64];
  for (int precision = kLargestPrecision; precision >= 1; --precision) {
    std::snprintf(buffer, sizeof buffer, "%.*G", precision, value);
    const int length = static_cast<int>(std::strlen(buffer));
    if (length <= width) {
      // The shortest text that still reads back as the same value, in the
      // same notation (no exponent unless the value needs one).
      const bool exponent = std::strchr(buffer, 'E') != nullptr;
      // 17 digits can show more than the value needs: 0.1 in 20 characters first gives
      // "0.10000000000000001", and one digit gives "0.1", which reads back as the same double.
      for (int shorter = 1; shorter < precision; ++shorter) {
        char candidate[64];
        const int written = std::snprintf(candidate, sizeof candidate, "%.*G", shorter, value);
        if (written < 0 || written >= static_cast<int>(sizeof candidate)) continue;
        // Without the notation test 100000 would come out as "1E+05", found at one digit; with it
        // the search goes on to "100000" at six.
        if ((std::strchr(candidate, 'E') != nullptr) == exponent &&
            std::strtod(candidate, nullptr) == std::strtod(buffer, nullptr)) {
          return RightAligned(candidate, width);
        }
      }
      return RightAligned(buffer, width);
    }
  }
  return std::string(static_cast<std::size_t>(width), '*');
}

std::string FormatFixed(double value, int width, int decimals) {
  if (width <= 0) return {};
  if (nuv::IsMissing(value)) return MissingText(value, width);
  char buffer[512];
  // The clamp keeps the text inside the buffer: the largest double has 309 digits before the
  // point, so with sign, point and 99 decimals it takes 410 characters.
  std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(decimals, 0, 99), value);
  // Decimals are given up before digits in front of the point: 1234.56 with 2 decimals in 6
  // characters is one too long and becomes "1234.6".
  if (static_cast<int>(std::strlen(buffer)) > width) return FormatBest(value, width);
  return RightAligned(buffer, width);
}

// The handle is a copy of the format as it is now, so later changes to the variable's record do
// not reach it; whoever opens it must close it once.
void* OpenVariableFormat(const nuv::VariableAttributes& variable) {
  return new OpenFormat(FormatOf(variable));
}

void CloseVariableFormat(void* handle) { delete static_cast<OpenFormat*>(handle); }

// The caller's width and decimals are used, not those held in the handle, which supplies only the
// kind and whether there is a format.
bool FormatByOpenHandle(const void* handle, bool character, double number, std::string_view text, int width,
                        int decimals, std::string* out) {
  if (handle == nullptr || out == nullptr || width < 1) return false;
  const auto& format = *static_cast<const OpenFormat*>(handle);
  const auto field = static_cast<std::size_t>(width);
  // Sized before the branches because CopyPadded and FormatNumberInWidth write straight into the
  // string's characters.
  out->assign(field, ' ');
  if (character || format.kind == FormatKind::Character) {
    CopyPadded(text, field, out->data());
  } else if (!format.has_format) {
    FormatNumberInWidth(number, width, out->data());
  } else if (format.kind == FormatKind::Fixed) {
    *out = FormatFixed(number, width, decimals);
  } else {
    *out = FormatBest(number, width);
  }
  return true;
}

std::string FormatVariableValue(const nuv::VariableAttributes& variable, double number, std::string_view text,
                                int width) {
  return Apply(FormatOf(variable), &variable, number, text, width);
}

void InstallFormatServices(ServiceRegistry& registry) {
  registry.Install<nuv::svc::LoadVariableFormats>(&LoadVariableFormats);
  registry.Install<nuv::svc::FormatOpen>(&FormatOpen);
  registry.Install<nuv::svc::FormatRelease>(&FormatRelease);
}

}  // namespace nuvhost

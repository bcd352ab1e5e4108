// Number formatting for the matrix printer: a value into a cell of a given
// width by a decimals code (30/184), the text of a missing value (30/186)
// and the number of decimals that shows a column in a width (31/299).
// Decimals codes: 0..32 fixed decimals; 98 and 99 the best choice for the
// width; a negative code -d exponent form with d digits (-99: as many as fit).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/core/kernel_support_services.h"
#include "host/core/number_format.h"

namespace nuvhost {

namespace {

constexpr int kBestChoice = 99;
constexpr int kBestChoiceAlternative = 98;
constexpr int kBestExponent = -99;
constexpr int kMostDecimals = 8;
constexpr int kExponentOverhead = 7;  // sign, leading digit, point, E, sign, two digits

std::string ExponentText(double value, int width, int digits) {
  if (digits == -kBestExponent) digits = width - kExponentOverhead;
  if (digits < 0) digits = 0;
  for (int d = digits; d >= 0; --d) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*E", d, value);
    if (static_cast<int>(std::strlen(buffer)) <= width) return buffer;
  }
  return std::string(static_cast<std::size_t>(width > 0 ? width : 1), '*');
}

std::string CellText(double value, int width, int decimals) {
  if (decimals == kBestChoiceAlternative) decimals = kBestChoice;
  if (decimals < 0 && !std::isnan(value)) return ExponentText(value, width, -decimals);
  return FormatNumber(value, width, decimals);
}

// Right-aligns the text in the request's output field.
void WriteCell(const CellFormatRequest& request, const std::string& text) {
  if (request.out == nullptr || request.out_width <= 0) return;
  const auto width = static_cast<std::size_t>(request.out_width);
  std::memset(request.out, ' ', width);
  const std::size_t n = text.size() < width ? text.size() : width;
  std::memcpy(request.out + (width - n), text.data() + (text.size() - n), n);
}

int FormatValue(void* request_pointer) {
  const auto* request = static_cast<const CellFormatRequest*>(request_pointer);
  if (request == nullptr || request->value == nullptr) return 1;
  const int width = request->width > 0 ? request->width : request->out_width;
  WriteCell(*request, CellText(*request->value, width, request->decimals));
  return 0;
}

int FormatMissing(void* request_pointer, int) {
  const auto* request = static_cast<const CellFormatRequest*>(request_pointer);
  if (request == nullptr) return 1;
  const double value = request->value != nullptr ? *request->value : std::nan("");
  WriteCell(*request, FormatNumber(value, request->width, kBestChoice));
  return 0;
}

int BestDecimals(double largest, int width) {
  largest = std::fabs(largest);
  if (std::isnan(largest) || std::isinf(largest)) return kNoDecimalsFit;
  const int digits = largest < 1.0 ? 1 : static_cast<int>(std::floor(std::log10(largest))) + 1;
  // A sign and the integer digits must fit; the point and decimals use the rest.
  if (digits + 1 > width) return kNoDecimalsFit;
  int decimals = width - digits - 2;
  if (decimals < 0) decimals = 0;
  if (decimals > kMostDecimals) decimals = kMostDecimals;
  return decimals;
}

}  // namespace

void InstallCellFormatServices(ServiceRegistry& registry) {
  registry.Install<nuv::svc::FormatValue>(&FormatValue);
  registry.Install<nuv::svc::FormatMissing>(&FormatMissing);
  registry.Install<BestDecimalsSlot>(&BestDecimals);
}

}  // namespace nuvhost

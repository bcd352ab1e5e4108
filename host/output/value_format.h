#pragma once
// How the listing shows one value: from a format name ("PVALUE6.4",
// "F10.4", "BEST8."), else from the width and decimals the module gave,
// where the decimals codes 98 and 99 (and any code above 30) ask for the
// host's automatic form: the most significant digits that fit the width.
#include <string>
#include <string_view>

#include "host/datasets/shown_number.h"
#include "host/output/output_document.h"

namespace nuvhost::ozr {

inline constexpr int kDefaultNumberWidth = kShownNumberWidth;
inline constexpr int kMostFixedDecimals = 30;

struct ValueFormat {
  int width = -1;      // -1: not given
  int decimals = -1;   // -1: not given
  std::string format;  // a format name, or empty
};

std::string FormatValue(const OutputCell& cell, const ValueFormat& format);

}  // namespace nuvhost::ozr

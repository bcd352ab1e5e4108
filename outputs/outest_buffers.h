#pragma once
// What the step keeps of its OUTEST data set between rows: the texts and
// cells of a row other than the parameter values, and the release of the
// column layout (outputs/outest_definition.h).
#include "design/name_hash.h"

namespace kestrel {

// The OUTEST definition binds the addresses of these once per step, so they
// live as long as the step and only their contents change from row to row.
inline constexpr int kOutestStatusTextSize = 32;
struct OutestRowBuffers {
  NameBuffer dependent_name{};                   // _DEPVAR_, capacity = name width
  NameBuffer row_type{};                         // _TYPE_, capacity 8
  NameBuffer model_label{};                      // _MODEL_, capacity 32
  NameBuffer row_name{};                         // _NAME_, capacity = name width
  char status_text[kOutestStatusTextSize] = {};  // _STATUS_ shows its first 12 characters
  double mse = 0;
  double sse = 0;
  double log_likelihood = 0;
};

struct OutestLayout;
struct OutestLayoutRelease {
  void operator()(OutestLayout* layout) const;
};

}  // namespace kestrel

#pragma once
// The result of a data-set operation of the host's C++ side: a status of
// status_text.h and, for a failure, the full text that names the data set,
// file, line or argument concerned.
#include <string>
#include <utility>

#include "host/datasets/status_text.h"

namespace nuvhost {

struct Outcome {
  int status = ds_status::kOk;
  std::string message;

  bool ok() const { return status == ds_status::kOk; }
  static Outcome Ok() { return {}; }
  static Outcome Fail(int failure, std::string text) { return {failure, std::move(text)}; }
};

}  // namespace nuvhost

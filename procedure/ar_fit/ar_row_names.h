#pragma once
// How KESTREL and MERLIN name the rows of the final parameter estimates of
// a model with autoregressive errors.
#include <span>
#include <string>

#include "procedure/ar_fit/ar_fit.h"

namespace kestrel {

struct KestrelOlsColumns;

// KESTREL: the regressor rows with their marks and CLASS levels; the AR
// rows are named by the table from the lag list.
ArRowNamer KestrelArRowNamer(const KestrelOlsColumns& columns);

// MERLIN: one name per position, the design column names (the response,
// last, left out) then "AR<lag>" per lag of the input.
ArRowNamer MerlinArRowNamer(std::span<const std::string> column_names);

}  // namespace kestrel

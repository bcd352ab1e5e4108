#pragma once
// Host services the module's common routines need beyond the step and
// kernel families: the sweep operator (table 11), the string pool of saved
// message texts (table 190), the text scanner (table 280), and the number
// formatting of the matrix printer (30/184, 30/186 and 31/299).
#include <cstddef>
#include <cstdint>

#include "host/core/service_registry.h"

namespace nuvhost {

void InstallSweepService(ServiceRegistry& registry);        // sweep_service.cpp
void InstallStringPoolServices(ServiceRegistry& registry);  // string_pool_services.cpp
void InstallCellFormatServices(ServiceRegistry& registry);  // cell_format_services.cpp

// The matrix printer's decimals service, 31/299: (largest absolute value,
// field width) -> decimals; 33 or more when no number of decimals fits.
using BestDecimalsSlot = nuv::ServiceSlot<31, 299, int(double largest, int width)>;
inline constexpr int kNoDecimalsFit = 33;

// The format request of 30/184 and 30/186.
struct CellFormatRequest {
  std::int32_t width;
  std::int32_t decimals;
  const double* value;
  std::int64_t value_length;  // 8
  char* out;
  std::int32_t out_width;
  void* session;
};
static_assert(offsetof(CellFormatRequest, value) == 8);
static_assert(offsetof(CellFormatRequest, out) == 24);
static_assert(offsetof(CellFormatRequest, out_width) == 32);
static_assert(offsetof(CellFormatRequest, session) == 40);

// Separator flag of the text scanner: pieces are separated by '/'; without
// it, by new lines.
inline constexpr std::uint32_t kScanSlashSeparated = 0x20000;

}  // namespace nuvhost

#pragma once
// BY groups of a data set held in memory: runs of consecutive observations
// with equal BY values. Unless NOTSORTED, the observations must be in the
// order of the BY variables (ascending, or descending for a variable marked
// DESCENDING); a row out of order is an error naming the variable and row.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/datasets/outcome.h"
#include "host/datasets/table.h"

namespace nuvhost {

struct ByKey {
  int column = 0;  // index into the table's columns
  bool descending = false;
};

struct GroupRange {
  std::int64_t begin = 0;  // first observation (0-based)
  std::int64_t end = 0;    // one past the last
};

// Compares observations a and b on one BY key, in the key's direction.
int CompareOnKey(const Table& table, const ByKey& key, std::int64_t a, std::int64_t b);

// Splits the table into BY groups; with no keys the whole table is one group
// (also when it has no observations). `display` names the data set.
Outcome BuildByGroups(const Table& table, std::span<const ByKey> keys, bool notsorted,
                      const std::string& display, std::vector<GroupRange>* groups);

}  // namespace nuvhost

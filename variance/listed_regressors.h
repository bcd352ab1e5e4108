#pragma once
// The regression columns of a wide design that is mostly zeros, listed row
// by row. A CLASS effect of L levels gives L columns with a single 1 among
// them in each row, so the residual u = y - x'b of a dense row reads L
// values (and a serial chain of L additions) for one product that counts;
// the listing keeps, for each row, the positions and values of the entries
// whose bits are not those of +0.0 (-0.0 and the missing value are listed).
//
// The response and HETERO values of each row (its tail) are kept too, packed
// one row after another: a pass that reads the listing then touches no dense
// row at all, where a wide row is a page of memory of its own for each
// observation.
//
// Reading a row from the listing gives the bits of reading it dense: an
// omitted entry is +0.0, its product with a finite coefficient is a zero,
// and adding a zero to a running sum that starts at +0.0 leaves the sum as
// it was (such a sum is never -0.0 under round to nearest). The listing is
// therefore only read while every coefficient is finite
// (ListedRegressors::Usable); a missing regressor is found at the same
// place as in the dense row, since only listed entries can be missing.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel::variance {

struct VarianceRows;

// One row's listed entries, positions ascending.
struct ListedRow {
  std::span<const std::uint32_t> positions;
  std::span<const double> values;
};

// The parts of a listing, as ListSparseRegressors gathers them.
struct ListedEntries {
  std::vector<std::uint32_t> starts;  // rows + 1 offsets into positions and values
  std::vector<std::uint32_t> positions;
  std::vector<double> values;
  std::vector<double> tails;  // the response and the HETERO values of each row
  std::int32_t tail_length = 1;
};

class ListedRegressors {
 public:
  explicit ListedRegressors(ListedEntries entries) : e_(std::move(entries)) {}

  ListedRow Row(std::int64_t t) const {
    KESTREL_ASSERT(t >= 0 && sizes::Count(t) + 1 < e_.starts.size());
    const std::size_t from = e_.starts[sizes::Count(t)];
    const std::size_t count = e_.starts[sizes::Count(t) + 1] - from;
    return {std::span<const std::uint32_t>(e_.positions).subspan(from, count),
            std::span<const double>(e_.values).subspan(from, count)};
  }
  // Row t's response followed by its HETERO values.
  std::span<const double> Tail(std::int64_t t) const {
    const std::size_t length = sizes::Count(e_.tail_length);
    KESTREL_ASSERT(t >= 0 && (sizes::Count(t) + 1) * length <= e_.tails.size());
    return std::span<const double>(e_.tails).subspan(sizes::Count(t) * length, length);
  }
  std::size_t EntryCount() const { return e_.positions.size(); }

  // True when every coefficient is finite: an omitted zero then adds a
  // zero, as the dense row does (an infinite coefficient times 0 is a NaN).
  static bool Usable(std::span<const double> b);

 private:
  ListedEntries e_;
};

// The listing of the first r columns of every row of `length` values (the
// r columns, the response and the HETERO values), or null when the design
// is too narrow or too dense for a listing to pay: at least
// kListedRegressorsLeastWidth columns, and at most one entry in
// kListedRegressorsDensityDivisor listed. The choice depends on the rows
// alone; both ways give the same numbers.
inline constexpr std::int32_t kListedRegressorsLeastWidth = 16;
inline constexpr std::int64_t kListedRegressorsDensityDivisor = 4;
std::unique_ptr<const ListedRegressors> ListSparseRegressors(const VarianceRows& rows, std::int32_t r,
                                                             std::int32_t length);

}  // namespace kestrel::variance

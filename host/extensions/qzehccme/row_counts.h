#pragma once
// Row and column counts arrive as the interface's 64-bit signed integers,
// checked non-negative where they are taken; buffers are sized and indexed
// with std::size_t.
#include <cstddef>
#include <cstdint>

namespace nuvhost::qzehccme {

inline std::size_t Size(std::int64_t n) { return static_cast<std::size_t>(n); }

}  // namespace nuvhost::qzehccme

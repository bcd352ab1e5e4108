/*
 * Turns two option texts and a core count into a thread count: ReaderThreads fetches them, from
 * the current session if there is one, and ReaderThreadsFor decides.
 */
#include "host/datasets/reader_threads.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/core/session.h"
#include "host/datasets/parallel_jobs.h"

namespace nuvhost {

namespace {

// The option's number; nothing when it holds none.
std::optional<double> NumberOf(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  const double number = std::strtod(text->c_str(), &end);
  // strtod stops at the first character it cannot use, so 4x counts as 4; infinity and NaN are
  // refused.
  if (end == text->c_str() || !std::isfinite(number)) return std::nullopt;
  return number;
}

}  // namespace

unsigned ReaderThreadsFor(const std::optional<std::string>& threads,
                          const std::optional<std::string>& cpucount, std::size_t usable_cores) {
  const std::size_t cores = std::max<std::size_t>(usable_cores, 1);
  if (const std::optional<double> on = NumberOf(threads); on && *on == 0) return 1;
  const std::optional<double> count = NumberOf(cpucount);
  if (!count || *count < 1) return static_cast<unsigned>(cores);
  // The count is at least 1 here, so rounding down cannot give 0: on 8 cores 2.7 gives 2 and 16
  // gives 8.
  return static_cast<unsigned>(std::min<double>(std::floor(*count), static_cast<double>(cores)));
}

unsigned ReaderThreads() {
  if (!Session::HasCurrent()) return ReaderThreadsFor(std::nullopt, std::nullopt, UsableCores());
  const Session& session = Session::Current();
  return ReaderThreadsFor(session.Option("THREADS"), session.Option("CPUCOUNT"), UsableCores());
}

}  // namespace nuvhost

#pragma once
// How many threads a data-set read may use, from the system options as the
// session holds them: THREADS=0 (off) reads on the calling thread alone;
// CPUCOUNT=n reads on at most n threads (never more than the cores the
// process may run on); without either, one thread per usable core.
#include <cstddef>
#include <optional>
#include <string>

namespace nuvhost {

// The count for these option values (as the session holds them, already
// checked by SystemOptionProblem) and `usable_cores`; at least 1.
unsigned ReaderThreadsFor(const std::optional<std::string>& threads,
                          const std::optional<std::string>& cpucount, std::size_t usable_cores);

// The count for the current session's options (the usable cores when no
// session is current).
unsigned ReaderThreads();

}  // namespace nuvhost

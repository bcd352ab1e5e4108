#include "host/core/blas_threads.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace nuvhost {

namespace {
constexpr const char* kBlasThreadsVariable = "OPENBLAS_NUM_THREADS";
// OpenBLAS's documented routine; looked up, not linked, so that the host
// runs with any BLAS (another library simply does not have it).
constexpr const char* kOpenBlasSetThreads = "openblas_set_num_threads";
// OpenBLAS's routine that ends its pool's threads (the one its fork
// handler calls); the library starts them again if a call later needs them.
constexpr const char* kOpenBlasEndThreads = "blas_thread_shutdown_";
constexpr const char* kThisProgram = "/proc/self/exe";
}  // namespace

void RunAgainWithOneBlasThreadUnlessChosen(char** argv) {
  if (std::getenv(kBlasThreadsVariable) != nullptr) return;
  if (::setenv(kBlasThreadsVariable, "1", /*overwrite=*/0) != 0) return;
  ::execv(kThisProgram, argv);
  // Still here: the program could not be run again.
  ::unsetenv(kBlasThreadsVariable);
}

bool UseOneBlasThreadUnlessChosen() {
  if (std::getenv(kBlasThreadsVariable) != nullptr) return false;
  ::setenv(kBlasThreadsVariable, "1", /*overwrite=*/0);
  using SetThreads = void (*)(int);
  void* routine = ::dlsym(RTLD_DEFAULT, kOpenBlasSetThreads);
  if (routine == nullptr) return false;
  reinterpret_cast<SetThreads>(routine)(1);
  // The threads the library started when it was loaded spin (yielding the
  // processor in a loop) for a while before they sleep, on as many cores as
  // the data-set reader's threads want at the same time; with one thread
  // they are never used, so they are ended now.
  using EndThreads = int (*)();
  if (void* end_threads = ::dlsym(RTLD_DEFAULT, kOpenBlasEndThreads))
    reinterpret_cast<EndThreads>(end_threads)();
  return true;
}

}  // namespace nuvhost

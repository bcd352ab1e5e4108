#include "host/core/blas_threads.h"

#include <dlfcn.h>

#include <cstdlib>

namespace nuvhost {

namespace {
constexpr const char* kBlasThreadsVariable = "OPENBLAS_NUM_THREADS";
// OpenBLAS's documented routine; looked up, not linked, so that the host
// runs with any BLAS (another library simply does not have it).
constexpr const char* kOpenBlasSetThreads = "openblas_set_num_threads";
}  // namespace

bool UseOneBlasThreadUnlessChosen() {
  if (std::getenv(kBlasThreadsVariable) != nullptr) return false;
  ::setenv(kBlasThreadsVariable, "1", /*overwrite=*/0);
  using SetThreads = void (*)(int);
  void* routine = ::dlsym(RTLD_DEFAULT, kOpenBlasSetThreads);
  if (routine == nullptr) return false;
  reinterpret_cast<SetThreads>(routine)(1);
  return true;
}

}  // namespace nuvhost

#include "host/core/process_number.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace nuvhost {

namespace {

// 0 until asked; set back to 0 in a child made by fork.
std::atomic<pid_t> g_known{0};

void ForgetInChild() { g_known.store(0); }

}  // namespace

pid_t ThisProcessNumber() {
  static const bool forgotten_in_children = ::pthread_atfork(nullptr, nullptr, &ForgetInChild) == 0;
  static_cast<void>(forgotten_in_children);
  pid_t known = g_known.load();
  if (known == 0) {
    known = ::getpid();
    g_known.store(known);
  }
  return known;
}

}  // namespace nuvhost

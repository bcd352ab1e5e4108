#pragma once
// Whether the threaded CLASS levelization may use threads, and how many:
// the host's system options THREADS and CPUCOUNT, and the session switches
// "_testthread" and "_testthread<routine>" that override the choice for
// testing.
#include <cstdint>

namespace kestrel {

// threads_on := THREADS != 0; cpu_count := CPUCOUNT truncated to an int. An
// option the host cannot read ends the step with completion code 1012.
void ReadThreadOptions(std::uint8_t* threads_on, int* cpu_count);

// -1 when no switch is set, 0 for threads off, 1 for threads on. The general
// switch "_testthread" decides first; the keyed switch "_testthread<key>"
// can only raise the answer (max of the two). A switch holding a missing
// value counts as unset.
int TestThreadSwitch(const char* key, int key_length);

}  // namespace kestrel

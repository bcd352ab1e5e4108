#pragma once
// One thread of the process that runs writes handed to it, in the order
// handed. A step with thousands of small OUTPUT data sets writes the rows
// of the earliest while the later ones are still taking theirs (a data
// set's rows pass a budget, output_writer.h): each such write is a single
// small write of its own file, too small to pay for a thread of its own,
// and on the step's thread it would add a system call and the formatting
// to the pass for every data set. The thread is made at the first write
// handed to it and waits for the next one to the process's end.
//
// The queue bounds what waits in it: a caller that hands over more writes
// than the thread has taken waits for room, so that the rows waiting to be
// written never grow past a fixed count of data sets.
#include <functional>

namespace nuvhost {

// Runs `write` on the queue's thread after the writes handed before it;
// false (nothing run) when the thread cannot be started or the write
// cannot be queued for want of memory: the caller then writes itself.
bool HandToWriteQueue(std::function<void()> write);

// Waits until `done` (read under the queue's lock) holds, which a write
// handed over makes true; the thread is woken for the writes waiting,
// however few.
void WaitForWriteQueue(const std::function<bool()>& done);

}  // namespace nuvhost

// Work that runs on a thread of its own and is never waited for (a call that
// may stall for good, a report that may outlive the task).
#pragma once

#include <functional>

namespace orlix {

// Starts `work` on a new thread that nobody joins; false when no thread could
// be started (`work` then never runs).
//
// On Windows the thread is the C runtime's own, not a std::thread: started
// and detached through the MinGW thread layer, many short threads once ended
// with one beginning on a null start argument, and the program crashed in
// that thread's entry (under Wine, early in a task, on a loaded machine).
bool startDetachedThread(std::function<void()> work);

}  // namespace orlix

// Keeps the console from ending the process while the task runs (the rule is
// in winpe/console_events.h): a console control handler swallows Ctrl+C and
// Ctrl+Break, and the console window's Close command is greyed out, because
// Windows ends a process a few seconds after a close whatever its handler
// answers; a close that comes anyway (End task) is held off in the handler
// for as long as the system allows. Once the task has ended the Close
// command is back and every event ends the process, as it did before.
// Windows only; this header stays free of Windows headers so main can
// include it.
#pragma once

namespace orlix::winpe::windows {

// One guard per process: the console handler is process-wide.
class ConsoleGuard {
public:
    // Guards from here on: the task is taken as running until taskEnded().
    ConsoleGuard();
    // Removes the handler and gives the Close command back.
    ~ConsoleGuard();
    ConsoleGuard(const ConsoleGuard&) = delete;
    ConsoleGuard& operator=(const ConsoleGuard&) = delete;

    // The task has ended: events get the system's default again and a held
    // close goes on. Any thread; later calls change nothing.
    void taskEnded();
};

}  // namespace orlix::winpe::windows

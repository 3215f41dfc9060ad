// What the program does with the console's control events. Ctrl+C, Ctrl+Break
// or closing the console would end the process in the middle of a move and
// leave a partition half-copied, so while the task runs the first two are
// swallowed and a close is held off until the task has ended. Once it has
// ended every event gets the system's default again, which ends the process,
// as it always did. The console handler of the Windows layer asks this.
#pragma once

namespace orlix::winpe {

enum class ConsoleEvent { CtrlC, CtrlBreak, Close, Other };

enum class ConsoleEventAnswer {
    PassOn,            // to the next handler, in the end the system's: the process ends
    Swallow,           // handled: nothing happens
    HoldUntilTaskEnds  // wait for the task to end, then pass on
};

ConsoleEventAnswer answerConsoleEvent(ConsoleEvent event, bool taskRunning);

}  // namespace orlix::winpe

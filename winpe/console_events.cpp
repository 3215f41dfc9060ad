#include "winpe/console_events.h"

namespace orlix::winpe {

ConsoleEventAnswer answerConsoleEvent(ConsoleEvent event, bool taskRunning) {
    if (!taskRunning) return ConsoleEventAnswer::PassOn;
    switch (event) {
        case ConsoleEvent::CtrlC:
        case ConsoleEvent::CtrlBreak: return ConsoleEventAnswer::Swallow;
        // The system ends the process a few seconds after a close whatever
        // the handler answers; holding it off is all a handler can do.
        case ConsoleEvent::Close: return ConsoleEventAnswer::HoldUntilTaskEnds;
        // Log-off and shut-down reach services only.
        case ConsoleEvent::Other: break;
    }
    return ConsoleEventAnswer::PassOn;
}

}  // namespace orlix::winpe

// What the console's control events do while the task runs and after.
#include "winpe/console_events.h"

#include <gtest/gtest.h>

namespace orlix::winpe {
namespace {
namespace ORLIX_UNITY_ID {

TEST(ConsoleEvents, NothingEndsTheProcessWhileTheTaskRuns) {
    using enum ConsoleEventAnswer;
    struct Case {
        ConsoleEvent event;
        ConsoleEventAnswer running;
        ConsoleEventAnswer ended;
    } cases[] = {
        {ConsoleEvent::CtrlC, Swallow, PassOn},
        {ConsoleEvent::CtrlBreak, Swallow, PassOn},
        {ConsoleEvent::Close, HoldUntilTaskEnds, PassOn},
        {ConsoleEvent::Other, PassOn, PassOn},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answerConsoleEvent(c.event, true), c.running) << static_cast<int>(c.event);
        EXPECT_EQ(answerConsoleEvent(c.event, false), c.ended) << static_cast<int>(c.event);
    }
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::winpe

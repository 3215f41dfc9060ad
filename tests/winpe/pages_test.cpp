// The painted pages, checked through the recording canvas: the rules that
// can go wrong (bar clamping and widths, the step line, the countdown floor,
// the failure variant, the power line replacing the tip) and the geometry
// the window procedure asks (dragging, buttons).
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/winpe/manual_clock.h"
#include "winpe/i18n/i18n.h"
#include "winpe/pages/completion_page.h"
#include "winpe/pages/hit_test.h"
#include "winpe/pages/page_parts.h"
#include "winpe/pages/paint.h"
#include "winpe/pages/progress_page.h"
#include "winpe/pages/recording_canvas.h"
#include "winpe/task_runner.h"

namespace orlix::winpe::pages {
namespace {
namespace ORLIX_UNITY_ID {

// The page's own size, so the coordinates expected below are page coordinates with no scaling in
// between.
constexpr Rect client{0, 0, 880, 540};

class Pages : public ::testing::Test {
protected:
    // The language set through i18n outlives a test, and most tests here compare English texts.
    // Putting it back after each one, even after a fatal assertion, keeps the tests independent of
    // their order.
    void TearDown() override { i18n::SetLanguage("en"); }

    // Paints into a fresh canvas each time, so counts and call positions belong to this one state
    // and nothing is left from an earlier paint.
    static RecordingCanvas paint(const State& s) {
        RecordingCanvas c;
        Paint(c, client, s);
        return c;
    }
    // The one text call with `text`; fails the test when there is not exactly one.
    static DrawCall onlyText(const RecordingCanvas& c, std::string_view text) {
        // A fatal ASSERT needs a function returning void, so this records the failure and carries
        // on. The default DrawCall avoids calling front() on an empty list.
        auto found = c.texts(text);
        EXPECT_EQ(found.size(), 1u) << "text \"" << text << "\"";
        return found.empty() ? DrawCall{} : found.front();
    }
    // Kind, rectangle and colour must all match exactly, so a shape that is one pixel off counts
    // as zero.
    static size_t countShapes(const RecordingCanvas& c, DrawCall::Kind kind, Rect r, Color color) {
        return std::ranges::count_if(
            c.calls(), [&](const DrawCall& d) { return d.kind == kind && d.rect == r && d.color == color; });
    }
};

// With Total at 100, `step` is both the step count and its percentage. It drives the upper bar,
// and `total` drives the lower one.
State running(int32_t step, int32_t total) {
    State s;
    s.StepName = "Moving partition left";
    s.Current = step;
    s.Total = 100;
    s.TargetPercent = step;
    s.TotalPercent = total;
    return s;
}

// The track runs from 250 to 770, which is 520 pixels, and the fill width is rounded down: 1% is
// 5.2 and gives 5, 37% is 192.4 and gives 192. Values above 100 stop at 520 and values below 0
// give no fill.
TEST_F(Pages, BarFillFollowsThePercentClampedToTheTrack) {
    struct Case {
        int32_t percent;
        int fill;  // 0: the track only
        const char* text;
    } cases[] = {
        {0, 0, "0%"}, {1, 5, "1%"}, {37, 192, "37%"}, {100, 520, "100%"}, {150, 520, "150%"}, {-5, 0, "-5%"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.percent);
        // Both bars get the same value; each must follow it on its own row.
        const RecordingCanvas c = paint(running(k.percent, k.percent));
        // The tops of the upper and lower bar; both are 8 pixels high.
        for (int top : {342, 395}) {
            EXPECT_EQ(countShapes(c, DrawCall::Kind::RoundRect, {250, top, 770, top + 8}, colors::track), 1u);
            std::vector<DrawCall> fills;
            // The header band is painted in the same brand colour, so fills are picked out by
            // their row.
            for (const DrawCall& d : c.fills(colors::brand))
                if (d.rect.top == top) fills.push_back(d);
            // At zero there must be no fill call at all, not one with an empty rectangle.
            if (k.fill == 0) {
                EXPECT_TRUE(fills.empty()) << "row " << top;
                continue;
            }
            ASSERT_EQ(fills.size(), 1u) << "row " << top;
            EXPECT_EQ(fills[0].rect, (Rect{250, top, 250 + k.fill, top + 8}));
            EXPECT_EQ(fills[0].cornerWidth, 8);
            EXPECT_EQ(fills[0].cornerHeight, 8);
        }
        // The percentages show the values as they are.
        auto texts = c.texts(k.text);
        // Both percentages read the same, so the two calls are told apart by drawing order, upper
        // bar first. The count has to be fatal because the lines below index into the result.
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].rect.left, 790);
        EXPECT_EQ(texts[0].rect.top, 334);
        EXPECT_EQ(texts[1].rect.top, 387);
    }
}

// A track painted later would cover its fill. 50% of 520 is 260, so the upper fill ends at 510;
// 20% is 104, so the lower one ends at 354.
TEST_F(Pages, FillIsDrawnAfterItsTrack) {
    const RecordingCanvas c = paint(running(50, 20));
    const auto& calls = c.calls();
    auto index = [&](Rect r, Color color) {
        auto it = std::ranges::find_if(calls, [&](const DrawCall& d) { return d.rect == r && d.color == color; });
        return it - calls.begin();
    };
    EXPECT_LT(index({250, 342, 770, 350}, colors::track), index({250, 342, 510, 350}, colors::brand));
    EXPECT_LT(index({250, 395, 770, 403}, colors::track), index({250, 395, 354, 403}, colors::brand));
}

TEST_F(Pages, InitialStateShowsTheStepLineOutOf8000) {
    // The escaped bytes are the UTF-8 form of the full-width comma. The literal is split after
    // them because a hex escape takes in every hex digit that follows, and the "0" of "0.0%" would
    // become part of it.
    for (const auto& [lang, want] : {std::pair{"en",
                                               "Preparing disk task (0 / 8000\xEF\xBC\x8C"
                                               "0.0%)"},
                                     std::pair{"zh", "正在准备磁盘任务 (0 / 8000，0.0%)"}}) {
        SCOPED_TRACE(lang);
        // Set before the runner is initialized and the page painted, so both steps see the same
        // language.
        i18n::SetLanguage(lang);
        // Declared before the runner, since locals are destroyed in reverse order and the clock
        // must outlive the runner that was given it.
        testing::ManualClock clock;
        TaskRunner runner(TaskRunnerHooks{}, clock);
        runner.initialize();
        const RecordingCanvas c = paint(runner.snapshot());
        const DrawCall line = onlyText(c, want);
        EXPECT_EQ(line.rect, (Rect{60, 228, 820, 256}));
        EXPECT_EQ(line.layout, TextLayout::CenteredLine);
        EXPECT_EQ(line.font, (Font{16, fontRegular}));
        // Nothing of the completion page shows yet.
        EXPECT_TRUE(c.texts(i18n::T("completion.restart_now")).empty());
    }
}

// 37 of 100 reads "37.0%": the fraction digit stays even when it is zero. The elapsed seconds show
// up in a text of their own once Elapsed is set.
TEST_F(Pages, StepLineHasOneFractionDigit) {
    State s = running(37, 10);
    EXPECT_EQ(progressStepLine(s),
              "Moving partition left (37 / 100\xEF\xBC\x8C"
              "37.0%)");
    s.Elapsed = 125;
    const RecordingCanvas c = paint(s);
    onlyText(c, "Executing disk task, elapsed 125s");
}

// The clamp is in the text only: a Countdown of -3 reads "0 seconds", the same as a Countdown of
// 0.
TEST_F(Pages, CountdownBelowZeroReadsZero) {
    struct Case {
        int32_t countdown;
        const char* want;
    } cases[] = {
        {30, "The system will restart in 30 seconds. You can restart now or shut down manually."},
        {0, "The system will restart in 0 seconds. You can restart now or shut down manually."},
        {-3, "The system will restart in 0 seconds. You can restart now or shut down manually."},
    };
    for (const Case& k : cases) {
        State s;
        s.Done = true;
        s.Countdown = k.countdown;
        const RecordingCanvas c = paint(s);
        const DrawCall body = onlyText(c, k.want);
        EXPECT_EQ(body.rect, (Rect{80, 316, 800, 356})) << k.countdown;
        EXPECT_EQ(body.layout, TextLayout::CenteredBlock);
    }
}

// The icon circle spans 406 to 474 and the divider 250 to 630, so both are centred on 440, the
// middle of the 880 pixel page. The divider is a rounded rectangle one pixel high.
TEST_F(Pages, SuccessVariant) {
    State s;
    s.Done = true;
    s.Countdown = 12;
    const RecordingCanvas c = paint(s);
    EXPECT_EQ(countShapes(c, DrawCall::Kind::Ellipse, {406, 118, 474, 186}, colors::success), 1u);
    EXPECT_TRUE(c.fills(colors::failure).empty());
    EXPECT_EQ(onlyText(c, "OK").rect, (Rect{406, 128, 474, 176}));
    EXPECT_EQ(onlyText(c, "Operation completed").font, (Font{22, fontBold}));
    EXPECT_EQ(countShapes(c, DrawCall::Kind::RoundRect, {250, 292, 630, 293}, colors::divider), 1u);
    EXPECT_EQ(onlyText(c, "The new partition layout takes effect after restart.").rect.left, 342);
}

// Whitespace is trimmed at the ends only, so the line break inside the error survives and the body
// is laid out as a block. It starts at 300 instead of the countdown's 316, which gives the error
// 56 rows instead of 40. The divider at 292 is left out on this variant.
TEST_F(Pages, FailureVariantShowsTheTrimmedErrorOverTwoLines) {
    State s;
    s.Done = true;
    s.Error = "  move partition left: write disk 0 at 1048576:\nAccess is denied. (5)\n ";
    s.Countdown = 30;  // never shown on a failure
    const RecordingCanvas c = paint(s);
    EXPECT_EQ(countShapes(c, DrawCall::Kind::Ellipse, {406, 118, 474, 186}, colors::failure), 1u);
    EXPECT_TRUE(c.fills(colors::success).empty());
    const auto marks = c.texts("!");  // the icon's, then the tip dot's
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].rect, (Rect{406, 116, 474, 186}));
    EXPECT_EQ(marks[0].font, (Font{42, fontBold}));
    const DrawCall body = onlyText(c, "move partition left: write disk 0 at 1048576:\nAccess is denied. (5)");
    EXPECT_EQ(body.rect, (Rect{80, 300, 800, 356}));
    EXPECT_EQ(body.layout, TextLayout::CenteredBlock);
    EXPECT_EQ(body.color, colors::body);
    EXPECT_EQ(onlyText(c, "Failed").rect, (Rect{0, 222, 880, 260}));
    EXPECT_TRUE(c.fills(colors::divider).empty());
    EXPECT_TRUE(c.texts("OK").empty());
    // Searches for a part of the text, because the countdown sentence contains a number and an
    // exact comparison would miss it for any other value.
    for (const std::string& t : c.allTexts()) EXPECT_EQ(t.find("restart in"), std::string::npos) << t;
    onlyText(c, "Disk task failed. Check the error message.");
    onlyText(c, "Restart now");
    onlyText(c, "Shut down");
}

// The variant is chosen after trimming, so an error made of whitespace alone counts as no error.
TEST_F(Pages, BlankErrorIsASuccess) {
    State s;
    s.Done = true;
    s.Error = " \n\t";
    const RecordingCanvas c = paint(s);
    EXPECT_EQ(c.fills(colors::success).size(), 1u);
    EXPECT_TRUE(c.fills(colors::failure).empty());
}

// The power message and the tip share the rows from 458 down, so only one of them may be drawn. A
// message is judged blank after trimming. The choice does not depend on success or failure, so the
// table covers both.
TEST_F(Pages, PowerMessageReplacesTheTipLine) {
    struct Case {
        const char* error;
        const char* power;
        bool tipShown;
    } cases[] = {
        {"", "", true},
        {"", "  ", true},  // blank counts as none
        {"", "Restart in progress...", false},
        {"disk busy", "", true},
        {"disk busy", "Restart failed: wpeutil.exe failed: exit status 1\nshutdown.exe unavailable", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.error) + "|" + k.power);
        State s;
        s.Done = true;
        s.Error = k.error;
        s.PowerMessage = k.power;
        const RecordingCanvas c = paint(s);
        const bool tipDot = countShapes(c, DrawCall::Kind::Ellipse, {305, 458, 329, 482}, colors::warning) == 1;
        // Tests the first character of the C string: a non-empty error selects the failure tip.
        const std::string tip = *k.error ? "Disk task failed. Check the error message."
                                         : "The new partition layout takes effect after restart.";
        EXPECT_EQ(tipDot, k.tipShown);
        EXPECT_EQ(c.texts(tip).size(), k.tipShown ? 1u : 0u);
        if (k.tipShown) {
            // The tip dot is the only warning-coloured fill on the page; once the power message
            // takes over, that colour is used for its text and no fill has it.
            EXPECT_TRUE(c.fills(colors::warning).size() == 1u);
            continue;
        }
        const DrawCall line = onlyText(c, k.power);  // untrimmed, as set
        EXPECT_EQ(line.rect, (Rect{0, 458, 880, 490}));
        EXPECT_EQ(line.color, colors::warning);
        EXPECT_EQ(line.layout, TextLayout::CenteredLine);
        EXPECT_TRUE(c.fills(colors::warning).empty());
        // The buttons stay.
        EXPECT_EQ(countShapes(c, DrawCall::Kind::RoundRect, restartButtonRect, colors::brand), 1u);
    }
}

// "Orlix" and "OK" read the same in both languages, while the other texts checked here change with
// the catalog. The countdown number is placed inside the Chinese sentence.
TEST_F(Pages, ChineseTextsComeFromTheCatalogMarksStay) {
    i18n::SetLanguage("zh");
    State s;
    s.Done = true;
    s.Countdown = 5;
    const RecordingCanvas c = paint(s);
    onlyText(c, "Orlix");
    onlyText(c, "OK");
    onlyText(c, "操作已完成");
    onlyText(c, "系统将在 5 秒后自动重启，您也可以选择立即重启或手动关机");
    onlyText(c, "立即重启");
    onlyText(c, "关机");
    for (const DrawCall& d : c.calls()) {
        // Shapes carry no text, so only text calls are held to the font face.
        if (d.text.empty()) continue;
        EXPECT_EQ(d.font.face, "Microsoft YaHei UI") << d.text;
    }
}

// The order of the first two calls matters: the background covers the whole client area and would
// wipe out whatever was painted before it. This holds for the running page and for the ended one.
TEST_F(Pages, HeaderAndBackgroundCoverTheClientArea) {
    for (bool done : {false, true}) {
        State s;
        s.Done = done;
        const RecordingCanvas c = paint(s);
        // Fatal, because the checks below index the first calls directly.
        ASSERT_GE(c.calls().size(), 3u);
        EXPECT_EQ(c.calls()[0].rect, client);
        EXPECT_EQ(c.calls()[0].color, colors::background);
        EXPECT_EQ(c.calls()[1].rect, (Rect{0, 0, 880, 58}));
        EXPECT_EQ(c.calls()[1].color, colors::brand);
        // Centred pieces follow the client width, not a fixed 880.
        RecordingCanvas wide;
        Paint(wide, {0, 0, 1000, 540}, s);
        EXPECT_EQ(wide.calls()[1].rect.right, 1000);
    }
}

// Dragging works on rows 0 to 54, a little less than the painted band, which ends at 58. Once the
// task has ended every point tested is plain client area, the header included, so the window can
// no longer be dragged there.
TEST_F(Pages, HitTestDragsOnlyByTheHeaderWhileRunning) {
    struct Case {
        Point p;
        bool ended;
        WindowHit want;
    } cases[] = {
        {{10, 0}, false, WindowHit::Caption},    {{879, 54}, false, WindowHit::Caption},
        {{10, 55}, false, WindowHit::Default},   {{10, -1}, false, WindowHit::Default},
        {{400, 300}, false, WindowHit::Default}, {{10, 0}, true, WindowHit::Client},
        {{10, 54}, true, WindowHit::Client},     {{400, 300}, true, WindowHit::Client},
    };
    for (const Case& k : cases)
        EXPECT_EQ(hitTestWindow(k.p, k.ended), k.want) << k.p.x << "," << k.p.y << " ended " << k.ended;
}

// Right and bottom edges count as part of a button, unlike in the usual half-open rectangles:
// Restart answers for x 300 to 450 and y 372 to 414, and 451 or 415 is already outside. Before the
// end, the same points hit nothing.
TEST_F(Pages, ButtonsIncludeTheirEdgesAndOnlyCountOnceEnded) {
    struct Case {
        Point p;
        bool ended;
        CompletionButton want;
    } cases[] = {
        {{300, 372}, true, CompletionButton::Restart},  {{450, 414}, true, CompletionButton::Restart},
        {{451, 400}, true, CompletionButton::None},     {{460, 400}, true, CompletionButton::None},
        {{474, 372}, true, CompletionButton::Shutdown}, {{624, 414}, true, CompletionButton::Shutdown},
        {{625, 414}, true, CompletionButton::None},     {{300, 371}, true, CompletionButton::None},
        {{299, 400}, true, CompletionButton::None},     {{300, 415}, true, CompletionButton::None},
        {{300, 372}, false, CompletionButton::None},    {{500, 400}, false, CompletionButton::None},
    };
    for (const Case& k : cases)
        EXPECT_EQ(completionButtonAt(k.p, k.ended), k.want) << k.p.x << "," << k.p.y << " ended " << k.ended;
}

// Ties the drawing to the hit test by comparing with the same rectangles that the hit test is
// checked against. The fill of Shut down lies one pixel inside its border shape on each side,
// which leaves a one pixel frame visible.
TEST_F(Pages, ButtonsAreDrawnWhereTheyAreHit) {
    State s;
    s.Done = true;
    const RecordingCanvas c = paint(s);
    EXPECT_EQ(onlyText(c, "Restart now").rect, restartButtonRect);
    EXPECT_EQ(onlyText(c, "Shut down").rect, shutdownButtonRect);
    EXPECT_EQ(countShapes(c, DrawCall::Kind::RoundRect, shutdownButtonRect, colors::secondaryBorder), 1u);
    EXPECT_EQ(countShapes(c, DrawCall::Kind::RoundRect, {475, 373, 623, 413}, colors::secondaryFill), 1u);
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::winpe::pages

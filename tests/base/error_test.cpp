/*
 * Pins down how error values wrap, compare and travel. errorf makes each %w argument a cause, is()
 * searches all causes by identity, and unwrap() follows a lone cause only, while causes() lists
 * several. The small functions near the end show TRY handing a failure up through Result and
 * Status functions. The tests share one constant error as the thing to be found.
 */
#include "internal/base/error.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"

namespace orlix::testing {
namespace {
namespace ORLIX_UNITY_ID {

// Made once, because a second error with the same text would not count as the same one.
const Error errNotFound = Error::make("partition not found");

TEST(Error, WrapKeepsTextAndCause) {
    const Error e = errorf("query partition volume: %w", errNotFound);
    EXPECT_EQ(e.text(), "query partition volume: partition not found");
    ASSERT_NE(e.unwrap(), nullptr);
    EXPECT_TRUE(e.unwrap()->sameAs(errNotFound));
    EXPECT_TRUE(e.is(errNotFound));
    EXPECT_FALSE(e.isJoined());
}

TEST(Error, IsFollowsLongChains) {
    Error e = errorf("step 1: %w", errNotFound);
    // The new error is built from the old value before the assignment replaces it, so every pass
    // adds one level on top.
    for (int i = 2; i <= 5; ++i) e = errorf("step %d: %w", i, e);
    EXPECT_EQ(e.text(), "step 5: step 4: step 3: step 2: step 1: partition not found");
    EXPECT_TRUE(e.is(errNotFound));
    EXPECT_TRUE(e.is(e));
    int depth = 0;
    for (const Error* p = &e; p != nullptr; p = p->unwrap()) ++depth;
    // Five wraps and the original error at the bottom.
    EXPECT_EQ(depth, 6);
}

TEST(Error, IdentityNotText) {
    // Same text, separate make call: this is what rules out a comparison by text.
    const Error lookalike = Error::make("partition not found");
    EXPECT_FALSE(lookalike.is(errNotFound));
    EXPECT_FALSE(errorf("x: %w", lookalike).is(errNotFound));
    // %v prints the text but does not wrap.
    const Error printed = errorf("x: %v", errNotFound);
    EXPECT_EQ(printed.text(), "x: partition not found");
    EXPECT_FALSE(printed.is(errNotFound));
    EXPECT_EQ(printed.unwrap(), nullptr);
    // A copy is the same error.
    const Error copy = errNotFound;
    EXPECT_TRUE(copy.sameAs(errNotFound));
}

TEST(Error, SeveralWrapsUnwrapToMany) {
    const Error other = Error::make("disk busy");
    const Error e = errorf("move failed: %w; cleanup failed: %w", errNotFound, other);
    EXPECT_EQ(e.text(), "move failed: partition not found; cleanup failed: disk busy");
    // With two causes there is no single next error, so a loop over unwrap() stops here; such a
    // tree has to be walked through causes().
    EXPECT_EQ(e.unwrap(), nullptr);
    ASSERT_EQ(e.causes().size(), 2u);
    EXPECT_TRUE(e.causes()[0].sameAs(errNotFound));
    EXPECT_TRUE(e.causes()[1].sameAs(other));
    EXPECT_TRUE(e.is(errNotFound));
    EXPECT_TRUE(e.is(other));
}

TEST(Error, JoinPutsTextsOnLines) {
    const Error a = Error::make("first");
    const Error b = errorf("second: %w", errNotFound);
    const Error joined = Error::join({a, b});
    EXPECT_EQ(joined.text(), "first\nsecond: partition not found");
    EXPECT_TRUE(joined.isJoined());
    // A join acts like several %w here: unwrap() gives null and the parts are found in causes().
    EXPECT_EQ(joined.unwrap(), nullptr);
    ASSERT_EQ(joined.causes().size(), 2u);
    EXPECT_TRUE(joined.is(a));
    EXPECT_TRUE(joined.is(errNotFound));
    const Error wrapped = errorf("run: %w", joined);
    // The prefix goes before the first line only; the line break inside the joined text stays.
    EXPECT_EQ(wrapped.text(), "run: first\nsecond: partition not found");
    EXPECT_TRUE(wrapped.is(errNotFound));
    // One part gets no separator.
    EXPECT_EQ(Error::join({a}).text(), "first");
}

Result<int> parsePositive(int v) {
    if (v <= 0) return fail(errorf("value %d is not positive", v));
    return v;
}

Result<int> doubled(int v) {
    // TRY yields the value on success and otherwise returns the error from this function, so the
    // doubling never sees a value of 0 or less.
    const int x = TRY(parsePositive(v));
    return 2 * x;
}

Status checkBoth(int a, int b) {
    // The value is dropped and just the failure matters, which also carries an error from a
    // Result<int> into a Status.
    TRY(doubled(a));
    TRY(doubled(b));
    return ok();
}

TEST(Error, TryPropagatesTheSameError) {
    EXPECT_EQ(doubled(4).value(), 8);
    EXPECT_EQ(doubled(-1).error().text(), "value -1 is not positive");
    EXPECT_TRUE(checkBoth(1, 2).has_value());
    // The first argument passes, so the message has to come from the second call, two levels down.
    EXPECT_EQ(checkBoth(1, 0).error().text(), "value 0 is not positive");
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::testing

// The machine-wide one-copy lock of the real Windows layer: a named mutex in
// the global namespace, refused while another holder has it open.
#include <gtest/gtest.h>

#include "internal/platform/system.h"
#include "internal/platform/windows/parts.h"

namespace orlix::platform::windows {
namespace {
namespace ORLIX_UNITY_ID {

TEST(InstanceLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    const std::unique_ptr<System> system = makeSystem();
    auto first = system->lockSingleInstance();
    ASSERT_TRUE(first) << first.error().text();
    auto second = system->lockSingleInstance();
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().is(errAnotherInstance())) << second.error().text();
    first->reset();
    auto third = system->lockSingleInstance();
    EXPECT_TRUE(third) << third.error().text();
}

}  // namespace ORLIX_UNITY_ID
}  // namespace
}  // namespace orlix::platform::windows

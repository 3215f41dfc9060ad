#include "internal/base/detached_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orlix {
namespace {

// Many short threads, each started while earlier ones end: every one runs its
// own work exactly once, and the work it owned is released when it ends.
TEST(DetachedThread, ManyShortThreadsEachRunTheirOwnWork) {
    constexpr int kThreads = 500;
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        int ran = 0;
        std::vector<int> runsOf = std::vector<int>(kThreads, 0);
    };
    auto shared = std::make_shared<Shared>();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(startDetachedThread([shared, i] {
            std::lock_guard lock(shared->mu);
            ++shared->runsOf[i];
            ++shared->ran;
            shared->cv.notify_all();
        }));
    }
    std::unique_lock lock(shared->mu);
    ASSERT_TRUE(shared->cv.wait_for(lock, std::chrono::seconds(60), [&] { return shared->ran == kThreads; }))
        << shared->ran << " of " << kThreads << " threads ran";
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(shared->runsOf[i], 1) << "thread " << i;
    lock.unlock();
    // Each thread drops its copy of `shared` as it ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (shared.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(shared.use_count(), 1);
}

}  // namespace
}  // namespace orlix

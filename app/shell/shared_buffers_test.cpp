#include "shell/shared_buffers.h"

#include <gtest/gtest.h>

#include <map>

namespace tovel::shell {
namespace {

using namespace std::chrono_literals;
using Clock = SharedBuffers::Clock;

// What each buffer's `done` heard: "served", the drop's text, or nothing yet.
struct Heard {
    std::map<int, std::string> by_buffer;
    SharedBufferDone done(int n) {
        return [this, n](std::expected<void, std::string> r) {
            EXPECT_FALSE(by_buffer.contains(n)) << "told twice";
            by_buffer[n] = r ? "served" : r.error();
        };
    }
};

TEST(SharedBuffers, EachBufferIsServedOnceToItsOwnWindow) {
    SharedBuffers store;
    Heard heard;
    const auto t = Clock::now();
    auto a = store.add("island", {1, 2, 3}, heard.done(1), t);
    auto b = store.add("settings", {4}, heard.done(2), t);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(store.held("island"), 1u);
    EXPECT_EQ(store.held(), 2u);

    // Another window's id, an id never given, and a second fetch all read the same.
    const std::string refused = "shell: no such shared buffer";
    EXPECT_EQ(store.take("island", *b).error(), refused);
    EXPECT_EQ(store.take("island", 999).error(), refused);
    auto got = store.take("island", *a);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(store.take("island", *a).error(), refused);
    EXPECT_EQ(store.held("island"), 0u);
    // Served once the server says so, not when taken.
    EXPECT_FALSE(heard.by_buffer.contains(1));
    got->done({});
    EXPECT_EQ(heard.by_buffer[1], "served");
    EXPECT_FALSE(heard.by_buffer.contains(2));
}

TEST(SharedBuffers, AWindowHoldsAtMostTwoAndDropsThemWhenItGoesOrTheyWaitTooLong) {
    SharedBuffers store;
    Heard heard;
    const auto t = Clock::now();
    ASSERT_TRUE(store.add("island", {1}, heard.done(1), t));
    ASSERT_TRUE(store.add("island", {2}, heard.done(2), t + 400ms));
    bool third_told = false;
    auto third = store.add(
        "island", {3}, [&](auto) { third_told = true; }, t);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "shell: the window island has 2 buffers waiting for its page");
    EXPECT_FALSE(third_told);
    ASSERT_TRUE(store.add("settings", {4}, heard.done(4), t));  // another window has its own two

    // Not fetched within the bound: dropped, the next due time given.
    EXPECT_EQ(store.expire(t + kSharedBufferFetchBound - 1ms), t + kSharedBufferFetchBound);
    EXPECT_EQ(store.held(), 3u);
    EXPECT_EQ(store.expire(t + kSharedBufferFetchBound), t + 400ms + kSharedBufferFetchBound);
    EXPECT_EQ(heard.by_buffer[1],
              "shell: the page of island did not fetch the buffer within 2000 ms");
    EXPECT_EQ(heard.by_buffer[4],
              "shell: the page of settings did not fetch the buffer within 2000 ms");
    EXPECT_EQ(store.held(), 1u);

    store.drop_window("island", "shell: the window closed");
    EXPECT_EQ(heard.by_buffer[2], "shell: the window closed");
    EXPECT_EQ(store.held(), 0u);
    EXPECT_EQ(store.expire(t + 10s), std::nullopt);
    // Room again once the window's buffers are gone.
    EXPECT_TRUE(store.add("island", {5}, heard.done(5), t));
}

TEST(SharedBuffers, ADoneThatPostsAgainFindsTheStoreSettled) {
    SharedBuffers store;
    const auto t = Clock::now();
    int posted = 0;
    std::function<void(std::expected<void, std::string>)> again = [&](auto) {
        if (++posted < 3) {
            ASSERT_TRUE(store.add("island", {1}, again, t));
        }
    };
    ASSERT_TRUE(store.add("island", {1}, again, t));
    ASSERT_TRUE(store.add("island", {1}, {}, t));
    store.drop_window("island", "gone");
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(store.held("island"), 1u);  // the one posted from inside the drop
}

}  // namespace
}  // namespace tovel::shell

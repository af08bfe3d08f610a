#include "core/conversion_state.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "platform/process.hpp"
#include "test_support/programs.hpp"

namespace {

using zafro::core::ConversionState;

// A child that would sleep for a minute; the test reads its events until it has ended.
zafro::platform::SpawnedChild sleeper() {
    auto spawned =
        zafro::platform::spawn({zafro::testing::built_program("zafro-test-child"), {"sleep", "60000"}});
    if (!spawned) ADD_FAILURE() << spawned.error();
    return std::move(*spawned);
}

bool ended(zafro::platform::SpawnedChild& child) {
    while (auto event = child.events.next())
        if (event->kind == zafro::platform::ProcessEvent::Kind::terminated) return true;
    return false;
}

TEST(ConversionState, OneClaimAtATimeGivenBackWhenItEnds) {
    ConversionState state;
    {
        auto first = state.claim();
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->held());
        EXPECT_FALSE(state.claim()) << "a second export must be refused";
    }
    EXPECT_FALSE(state.claimed());
    auto next = state.claim();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->take_back());
    EXPECT_FALSE(next->take_back());
    EXPECT_FALSE(state.claimed());
}

// A cancel stops every export requested before it, even one whose task has not claimed yet, and never
// one requested after it.
TEST(ConversionState, ACancelWinsOverEarlierRequestsOnly) {
    using Refusal = ConversionState::Refusal;
    ConversionState state;
    const auto before = state.request();
    ASSERT_TRUE(state.cancel());
    const auto after = state.request();
    auto late = state.claim(before);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), Refusal::cancelled);
    EXPECT_FALSE(state.claimed()) << "a refused claim holds nothing";
    auto next = state.claim(after);
    ASSERT_TRUE(next) << "a later export must not be cancelled";
    EXPECT_TRUE(next->held());
    // Requested while one runs: refused as busy, not as cancelled; a cancel then ends both.
    const auto second = state.request();
    auto busy = state.claim(second);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), Refusal::busy);
    const auto third = state.request();
    ASSERT_TRUE(state.cancel());
    EXPECT_FALSE(next->held());
    auto queued = state.claim(third);
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error(), Refusal::cancelled);
    // A cancel with nothing requested since changes nothing for the next one.
    ASSERT_TRUE(state.cancel());
    EXPECT_TRUE(state.claim(state.request()));
}

// An export's claim on a fresh state, with its process (a sleeper) attached unless the test says otherwise.
struct Claimed : testing::Test {
    ConversionState state;
    std::optional<ConversionState::Claim> claim = state.claim();
    zafro::platform::SpawnedChild child = sleeper();
    // A failed check must not leave the sleeper holding the test's pipes; a no-op once it has ended.
    ~Claimed() override { (void)child.handle.kill(); }
};

TEST_F(Claimed, CancelKillsTheAttachedProcessAndTakesTheClaim) {
    ASSERT_TRUE(claim && claim->attach(child.handle));
    EXPECT_EQ(state.running_pid(), child.handle.pid());
    ASSERT_TRUE(state.cancel());
    EXPECT_TRUE(ended(child));
    EXPECT_FALSE(claim->held());
    EXPECT_FALSE(claim->detach());
    EXPECT_FALSE(claim->take_back());
    // A cancel with nothing claimed does nothing.
    EXPECT_TRUE(state.cancel());
}

TEST_F(Claimed, AProcessStartedAfterACancelIsKilledOnAttach) {
    ASSERT_TRUE(claim && state.cancel());
    EXPECT_FALSE(claim->attach(child.handle));
    EXPECT_TRUE(ended(child));
    EXPECT_FALSE(state.running_pid());
}

TEST_F(Claimed, DetachKeepsTheClaimForTheNextPass) {
    ASSERT_TRUE(claim && claim->attach(child.handle));
    ASSERT_TRUE(child.handle.kill());
    ASSERT_TRUE(ended(child));
    EXPECT_TRUE(claim->detach());
    EXPECT_FALSE(state.running_pid());
    EXPECT_TRUE(claim->held());
    EXPECT_FALSE(state.claim());
}

}  // namespace

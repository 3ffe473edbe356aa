#include <gtest/gtest.h>

#include <array>

#include "app/input_queue.hpp"

namespace corvane::testing {
namespace {

using app::InputQueue;
namespace ev = app::input_event;

// The backend sets KeysDown from the same events (keys it can index) before the queue's frame starts.
void backend_applies(std::array<bool, 512>& keys, const std::vector<app::InputEvent>& events) {
    for (const auto& e : events) {
        const auto* key = std::get_if<ev::Key>(&e);
        if (key != nullptr && key->key >= 0 && key->key < static_cast<int>(keys.size()))
            keys[static_cast<std::size_t>(key->key)] = key->down;
    }
}

class InputQueueTest : public ::testing::Test {
protected:
    bool frame(std::vector<app::InputEvent> events, int key) {
        backend_applies(keys, events);
        for (auto& e : events) queue.push(e);
        queue.begin_frame(keys);
        return keys[static_cast<std::size_t>(key)];
    }

    InputQueue queue;
    std::array<bool, 512> keys{};
};

constexpr int enter = 257;

TEST_F(InputQueueTest, AKeyTappedBetweenTwoFramesIsDownForOneFrame) {
    EXPECT_TRUE(frame({ev::Key{enter, 36, true}, ev::Key{enter, 36, false}}, enter));
    EXPECT_FALSE(frame({}, enter));
    EXPECT_FALSE(frame({}, enter));
}

TEST_F(InputQueueTest, HeldAndRepeatedKeysFollowTheirEvents) {
    EXPECT_TRUE(frame({ev::Key{enter, 36, true}}, enter));
    EXPECT_TRUE(frame({ev::Key{enter, 36, true, true}}, enter));
    EXPECT_FALSE(frame({ev::Key{enter, 36, false}}, enter)) << "a release after a held press is seen at once";
}

TEST_F(InputQueueTest, ATapRightAfterATapStaysDown) {
    EXPECT_TRUE(frame({ev::Key{enter, 36, true}, ev::Key{enter, 36, false}}, enter));
    EXPECT_TRUE(frame({ev::Key{enter, 36, true}, ev::Key{enter, 36, false}}, enter));
    EXPECT_FALSE(frame({}, enter));
    // Pressed again and held: stays down.
    EXPECT_TRUE(frame({ev::Key{enter, 36, true}, ev::Key{enter, 36, false}}, enter));
    EXPECT_TRUE(frame({ev::Key{enter, 36, true}}, enter));
    EXPECT_TRUE(frame({}, enter));
}

// A quick Ctrl tap holds Ctrl for its frame only: the key of the next frame comes without it, though
// the backend (which reads KeysDown in each key event) still saw Ctrl down then.
TEST_F(InputQueueTest, ATappedModifierHoldsForItsFrameOnly) {
    constexpr int ctrl = 341, v = 86;
    backend_applies(keys, {ev::Key{ctrl, 37, true}, ev::Key{ctrl, 37, false}});
    queue.push(ev::Key{ctrl, 37, true});
    queue.push(ev::Key{ctrl, 37, false});
    EXPECT_TRUE(queue.begin_frame(keys).ctrl) << "the tap's own frame";
    backend_applies(keys, {ev::Key{v, 55, true}});
    queue.push(ev::Key{v, 55, true});
    const app::KeyModifiers next = queue.begin_frame(keys);
    EXPECT_FALSE(next.ctrl);
    EXPECT_TRUE(keys[v]);
    // Held for real, it stays.
    backend_applies(keys, {ev::Key{ctrl, 37, true}});
    queue.push(ev::Key{ctrl, 37, true});
    EXPECT_TRUE(queue.begin_frame(keys).ctrl);
    EXPECT_TRUE(queue.begin_frame(keys).ctrl);
}

TEST_F(InputQueueTest, TheFrameSeesEveryEventInOrder) {
    std::vector<app::InputEvent> events{ev::PointerMoved{10, 20}, ev::Button{0, true, 0}, ev::Scroll{0, -1},
                                        ev::Key{-1, 94, true}, ev::Char{0xE3}, ev::Focus{false}};
    frame(events, enter);
    ASSERT_EQ(queue.frame_events().size(), events.size());
    EXPECT_EQ(std::get<ev::Key>(queue.frame_events()[3]).scancode, 94) << "keys without a name keep their scan code";
    EXPECT_EQ(std::get<ev::Char>(queue.frame_events()[4]).code_point, 0xE3u);
    frame({}, enter);
    EXPECT_TRUE(queue.frame_events().empty());
}

}  // namespace
}  // namespace corvane::testing

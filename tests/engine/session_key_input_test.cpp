// Captured keys reach a session as its key input commands.

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/session_key_input.hpp"
#include "platform/keyboard_capture_threads.hpp"

namespace corvane {
namespace {

TEST(SessionKeyInput, TheForwarderSendsCapturedKeysAsKeyInputInOrder) {
    auto [commands_tx, commands_rx] = make_unbounded_channel<SessionCommand>();
    auto slot = std::make_shared<SessionKeySlot>();
    slot->fill(session_key_input(commands_tx));
    KeyForwarder forwarder(make_shared_flag(), make_shared_flag(), nullptr, slot, make_shared_flag(true));

    // Alt stays down around the whole Tab press, so grouping the events by key or reordering them
    // would show in the comparison.
    for (auto [code, down] : {std::pair{"AltLeft", true}, {"Tab", true}, {"Tab", false}, {"AltLeft", false}})
        forwarder.forward({code, down});
    std::vector<WireInput> sent;
    // The keys were forwarded on this same thread, so the commands are expected to be queued
    // already and the loop stops at the first empty read.
    while (auto command = commands_rx.try_recv()) {
        auto* input = std::get_if<SessionCommand::Input>(&command->value);
        // Ends the test before a null pointer is read below.
        ASSERT_NE(input, nullptr);
        sent.push_back(input->input);
    }
    EXPECT_EQ(sent, (std::vector<WireInput>{WireInput::Key{"AltLeft", true}, WireInput::Key{"Tab", true},
                                            WireInput::Key{"Tab", false}, WireInput::Key{"AltLeft", false}}));

    // A session that has ended drops the key.
    commands_rx.close();
    // No expectation follows: the check is that forwarding into a closed channel simply returns.
    forwarder.forward({"KeyA", true});
}

}  // namespace
}  // namespace corvane

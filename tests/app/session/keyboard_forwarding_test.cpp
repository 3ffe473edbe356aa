// The keyboard on the viewing side: the capture decision, the key table by physical key, the
// modifier diff, and the window path's keys as the session receives them.

#include <gtest/gtest.h>

#include "app/session/keyboard_forwarding.hpp"
#include "../ui_driver.hpp"

namespace corvane::testing {
namespace {

using app::input_event::Key;

// The cases with a name pin one physical position each: 38 minus 8 is 30, the input-event code of
// the A key, whatever letter the user's layout puts there. Looking keys up by position lets the
// remote computer apply its own layout.
TEST(KeyboardTable, PhysicalKeysByXKeycode) {
    // X keycodes under the evdev keymap: the Linux input-event code plus 8.
    struct Case {
        int keycode;
        // Empty means that the key has no name in this table. 50, 37, 64, 133 and 108 are modifier
        // keys, whose presses come from modifier_changes instead, so a name here would send them
        // twice. 0 and 7 lie below the offset of 8, where the subtraction would go under zero.
        std::optional<std::string_view> code;
    } const cases[] = {
        {38, "KeyA"},           {9, "Escape"},          {61, "Slash"},         {48, "Quote"},
        {94, "IntlBackslash"},  {97, "IntlRo"},         {66, "CapsLock"},      {87, "Digit1"},
        {90, "Digit0"},         {104, "NumpadEnter"},   {91, "NumpadDecimal"}, {82, "NumpadSubtract"},
        {107, "PrintScreen"},   {78, "ScrollLock"},     {127, "Pause"},        {77, "NumLock"},
        {135, "ContextMenu"},   {95, "F11"},            {50, std::nullopt},    {37, std::nullopt},
        {64, std::nullopt},     {133, std::nullopt},    {108, std::nullopt},   {0, std::nullopt},
        {7, std::nullopt},      {255, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app::window_key_code(c.keycode), c.code) << "keycode " << c.keycode;
}

TEST(KeyboardTable, ModifiersGoFirstInAFixedOrder) {
    app::RememberedModifiers remembered;
    // Starts from nothing held, so every held modifier is a press. The five flags give four keys,
    // in the order Shift, Control, Alt, Meta. The call also stores the new state in `remembered`,
    // which the next diff starts from.
    const auto down = app::modifier_changes(remembered, {true, true, true, true, true});
    EXPECT_EQ(down, (std::vector<WireInput>{WireInput::Key{"ShiftLeft", true}, WireInput::Key{"ControlLeft", true},
                                            WireInput::Key{"AltLeft", true}, WireInput::Key{"MetaLeft", true}}));
    // The flags not named here are false. Coming from everything held, that releases Shift and
    // Meta, while Alt and Control are unchanged and yield nothing.
    const app::RememberedModifiers alt_and_ctrl{.alt = true, .ctrl = true};
    const auto up = app::modifier_changes(remembered, alt_and_ctrl);
    EXPECT_EQ(up, (std::vector<WireInput>{WireInput::Key{"ShiftLeft", false}, WireInput::Key{"MetaLeft", false}}));
    // The same state a second time gives no input, because the call before already brought
    // `remembered` up to date.
    EXPECT_TRUE(app::modifier_changes(remembered, alt_and_ctrl).empty());
}

TEST(KeyboardTable, RepeatsArePressesAndEscapeStaysInFullScreen) {
    // The fields of a Key are the window's key number, the X keycode, down, repeat and the
    // modifier bits. Only the keycode decides the name that is sent.
    const std::vector<app::InputEvent> events{Key{65, 38, true, false, 0}, Key{65, 38, true, true, 0},
                                              Key{65, 38, false, false, 0}, Key{256, 9, true, false, 0},
                                              Key{340, 50, true, false, 1}};
    // Five events give three inputs: the repeat goes out as one more press, Escape is held back
    // because the second argument says full screen, and the Shift with keycode 50 has no name in
    // the table.
    EXPECT_EQ(app::key_inputs(events, true), (std::vector<WireInput>{WireInput::Key{"KeyA", true}, WireInput::Key{"KeyA", true},
                                                                      WireInput::Key{"KeyA", false}}));
    // Outside full screen Escape is forwarded. It is the last input although a Shift event follows
    // it, since that Shift yields nothing here.
    EXPECT_EQ(app::key_inputs(events, false).back(), WireInput(WireInput::Key{"Escape", true}));
}

TEST(KeyboardCapture, EveryConditionMustHold) {
    // The fourth value, prompt_or_dialog, is the one that must be false for the capture to hold.
    const app::CaptureConditions all{true, true, true, false, true, true, true};
    EXPECT_TRUE(app::keyboard_captured(all));
    // Each pass turns one condition the wrong way round and leaves the other six right, so a
    // condition that the decision ignored would fail under its own index. A new condition needs a
    // larger count here and an entry in `fields`.
    for (int i = 0; i < 7; ++i) {
        app::CaptureConditions c = all;
        bool* fields[] = {&c.session, &c.session_tab, &c.window_focused, &c.prompt_or_dialog, &c.guest,
                          &c.control_active, &c.viewer_has_keyboard};
        *fields[i] = !*fields[i];
        EXPECT_FALSE(app::keyboard_captured(c)) << "condition " << i;
    }
    // The whole log line is compared, so a change of wording, of order or in the way the three
    // hook numbers are printed fails here.
    EXPECT_EQ(app::capture_log_line(true, all, {12, 0, 3}),
              "teclado: captura ligada (janela em foco=true, controle=true, tela=true, diálogo=false, hook=(12, 0, 3))");
}

class KeyboardWindowPathTest : public UiTest {
protected:
    // Brings the program to a guest session with control on, which is where a capture can begin.
    // The last frame lets it begin, and draining what that sent gives each test an empty queue.
    KeyboardWindowPathTest() {
        ImGui::GetIO().DisplaySize = ImVec2(1120, 740);
        start();
        frame();
        open_session(SessionRole::Guest);
        app->session->control_active = true;
        frame();
        (void)drain();
    }

    // Empties the command queue into short texts such as "KeyA down", in the order sent. Pointer
    // and wheel inputs and other commands are dropped without a trace, so an empty result speaks
    // only of keys and ReleaseInputs.
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        while (auto c = session_commands.try_recv()) {
            if (std::holds_alternative<SessionCommand::ReleaseInputs>(c->value)) out.emplace_back("ReleaseInputs");
            else if (const auto* input = std::get_if<SessionCommand::Input>(&c->value)) {
                if (const auto* key = std::get_if<WireInput::Key>(&input->input.value))
                    out.push_back(key->code + (key->down ? " down" : " up"));
            }
        }
        return out;
    }
};

TEST_F(KeyboardWindowPathTest, ShiftThenAInOrderAndLetGoWhenTheChatTakesTheKeyboard) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = true;
    // Shift appears once although it is both an event and a flag: its event has no name in the key
    // table, and the press comes from the diff of io.KeyShift. That diff goes out ahead of the
    // frame's keys, so the A arrives with Shift already down.
    frame({Key{340, 50, true, false, 1}, Key{65, 38, true, false, 1}});
    EXPECT_EQ(drain(), (std::vector<std::string>{"ShiftLeft down", "KeyA down"}));
    // The chat takes the keyboard with Shift still held: the remote side lets go of everything.
    app->session->viewer_has_keyboard = false;
    frame();
    // One ReleaseInputs stands for every held key; no separate "up" is sent for Shift or A.
    EXPECT_EQ(drain(), std::vector<std::string>{"ReleaseInputs"});
    io.KeyShift = false;
    // The A is let go while the capture is off. The remote side needs no "up" for it, because
    // ReleaseInputs has already covered it.
    frame({Key{65, 38, false, false, 0}});
    EXPECT_TRUE(drain().empty()) << "not captured: nothing is forwarded";
    app->session->viewer_has_keyboard = true;
    io.KeyShift = true;
    // No key event comes with this frame. The press is found by comparing the held flag with
    // remembered modifiers that start empty at each new capture.
    frame();
    EXPECT_EQ(drain(), std::vector<std::string>{"ShiftLeft down"}) << "a modifier still held is sent again";
    io.KeyShift = false;
}

// The system capture's grab takes the keys from the window: a Shift let go under it must not stay down
// in the window, nor be pressed on the remote computer at the next capture.
TEST_F(KeyboardWindowPathTest, AShiftLetGoUnderTheGrabIsLetGoInTheWindowToo) {
    // The two numbers name the same key for different readers: 340 indexes ImGui's KeysDown, while
    // 50 is the X keycode used in `held_keys`.
    constexpr int shift = 340, shift_scancode = 50;
    ImGuiIO& io = ImGui::GetIO();
    // Starts with a set in which no key is held. The test changes it by hand, apart from ImGui's
    // state, so that the two can disagree as they do under a grab.
    held_keys = HeldKeys{};
    app->session->viewer_has_keyboard = false;
    frame();
    (void)drain();

    // Pressed while the capture is off: the window sees it (its backend sets the key and the flag).
    held_keys->set(shift_scancode);
    // There is no window backend here, so the test sets both the key and the flag itself.
    io.KeysDown[shift] = true;
    io.KeyShift = true;
    frame({Key{shift, shift_scancode, true, false, 1}});
    EXPECT_TRUE(drain().empty());
    app->session->viewer_has_keyboard = true;
    frame();
    EXPECT_EQ(drain(), std::vector<std::string>{"ShiftLeft down"}) << "held for real";

    // Let go under the grab: no event reaches the window.
    held_keys->reset(shift_scancode);
    // ImGui still has Shift down at this point while `held_keys` no longer does. The frame that
    // ends the capture has to settle the difference in favour of `held_keys`.
    app->session->viewer_has_keyboard = false;
    frame();
    EXPECT_EQ(drain(), std::vector<std::string>{"ReleaseInputs"});
    // Both the key and the flag must be cleared. A flag left set would be read as a held modifier
    // by the next capture and pressed remotely.
    EXPECT_FALSE(io.KeysDown[shift]);
    EXPECT_FALSE(io.KeyShift);
    app->session->viewer_has_keyboard = true;
    frame();
    EXPECT_TRUE(drain().empty()) << "no modifier is pressed at the next capture";

    // The window system missed the release too: it reports the next press as a repeat.
    held_keys->set(shift_scancode);
    // Only the event and `held_keys` tell of this press, as the test leaves ImGui's flag alone.
    // The frame must set KeyShift itself and take the press as new although it is marked as a
    // repeat.
    frame({Key{shift, shift_scancode, true, true, 1}});
    EXPECT_TRUE(io.KeyShift);
    EXPECT_EQ(drain(), std::vector<std::string>{"ShiftLeft down"});
    io.KeysDown[shift] = false;
    io.KeyShift = false;
}

TEST_F(KeyboardWindowPathTest, AbntKeysAndFullScreenKeys) {
    // The window's key number is -1 for a key it has no number for, so IntlRo can only be found by
    // its keycode, 97.
    frame({Key{-1, 97, true, false, 0}, Key{-1, 97, false, false, 0}, Key{39, 48, true, false, 0}});
    EXPECT_EQ(drain(), (std::vector<std::string>{"IntlRo down", "IntlRo up", "Quote down"}));

    // Set directly rather than through the toolbar, so the window fake counts no enter_full_screen
    // call and the zero checked at the end stays meaningful.
    app->full_screen = true;
    frame({Key{256, 9, true, false, 0}});
    EXPECT_TRUE(drain().empty()) << "Escape stays with the window";
    EXPECT_FALSE(app->full_screen) << "and leaves full screen";
    EXPECT_EQ(window.count("leave_full_screen"), 1u);

    frame({Key{300, 95, true, false, 0}});
    EXPECT_FALSE(app->full_screen) << "F11 only leaves full screen";
    EXPECT_EQ(window.count("enter_full_screen"), 0u);
}

TEST_F(KeyboardWindowPathTest, ADialogEndsTheCapture) {
    app->modal = app::dialog::About{};
    // The dialog opens in the same frame as the press of A. The capture is decided before the keys
    // are forwarded, so the A is not sent and only the release goes out.
    frame({Key{65, 38, true, false, 0}});
    EXPECT_EQ(drain(), std::vector<std::string>{"ReleaseInputs"});
}

}  // namespace
}  // namespace corvane::testing

/*
 * Draws the host's list of what is shared and allowed, and the chat side panel with its message
 * list, input row and width splitter. The chat panel cuts its strip off the caller's area, lays
 * out the messages, then the input row, and puts the splitter on top once the panel is closed.
 * Lasting state such as width, refocus request, seen count and bubble heights is kept in the view
 * and its messages, so each frame builds on the one before. Sent messages go to the session and
 * into the local list in one step.
 */
#include "app/session/session_panels.hpp"

#include <algorithm>

#include "app/kit/colors.hpp"
#include "app/kit/panels.hpp"
#include "app/kit/scale.hpp"
#include "app/kit/text_field.hpp"
#include "app/kit/widgets.hpp"
#include "app/text_rules.hpp"
#include "app/ui_probe.hpp"

namespace corvane::app {

namespace {

void permission_line(bool granted, const std::string& what) {
    const std::string line = fill_placeholder(panel_text::permission_line,
                                              granted ? panel_text::allowed : panel_text::not_allowed, what);
    kit::label(line, FontFace::Sans, body_text_size, granted ? colors::ink : colors::muted);
}

// A label wrapping at the card's content width (at the window's edge outside a card).
void card_label(std::string_view text, float size, std::uint32_t rgb) {
    // A width of zero or less means no card is open. The wrap position is a window-local x, not a
    // width, so the cursor's x is added to it.
    const float width = kit::card_content_width();
    if (width <= 0) return kit::wrapped_label(text, FontFace::Sans, size, rgb);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    kit::label(text, FontFace::Sans, size, rgb);
    ImGui::PopTextWrapPos();
}

// The splitter on the panel's left edge: dragging it moves the edge, never below the minimum.
void show_splitter(SessionView& view, const ImRect& panel, float available) {
    // Inside the panel's margin, which no child window covers.
    ImGui::SetCursorScreenPos(panel.Min);
    // Drawn after the panel has ended, so the button belongs to the surrounding window. The height
    // is kept at 1 or more because ImGui asserts on an empty button.
    ImGui::InvisibleButton("divisor-conversa", ImVec2(px(6), std::max(panel.GetHeight(), 1.0f)));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (ImGui::IsItemActive()) {
        // The panel stands at the right, so moving the mouse left widens it: from 300, a delta of
        // -10 gives 310 at scale 1.
        const float width = px(view.chat_width) - ImGui::GetIO().MouseDelta.x;
        // chat_width is stored unscaled, hence px() going in and the division coming out. The
        // upper bound is never below the minimum, as std::clamp needs ordered bounds even when
        // little width is available.
        view.chat_width = std::clamp(width, px(chat_min_width), std::max(px(chat_min_width), available)) / ui_scale();
    }
}

// Measures text and author first, paints the box, then writes over it: the draw list paints in
// call order, so a box added later would cover the text.
void show_chat_bubble(const ChatMessage& message) {
    const float width = px(chat_bubble_width);
    const float pad_x = px(10), pad_y = px(6);
    ImGui::PushFont(font(FontFace::Sans, body_text_size));
    // Font and wrap width must match those used for drawing below, or the text would not fit the
    // box.
    const ImVec2 text = ImGui::CalcTextSize(message.text.c_str(), nullptr, false, width);
    ImGui::PopFont();
    ImGui::PushFont(font(FontFace::Sans, 10));
    const std::string_view author = message.sent_by_me ? panel_text::me : panel_text::remote;
    const ImVec2 author_size = ImGui::CalcTextSize(author.data(), author.data() + author.size());
    ImGui::PopFont();
    const ImVec2 inner(std::max(text.x, author_size.x), text.y + author_size.y + ImGui::GetStyle().ItemSpacing.y);
    const ImVec2 box(inner.x + pad_x * 2, inner.y + pad_y * 2);

    // Own messages stand at the right edge, received ones at the left.
    const float row_width = ImGui::GetContentRegionAvail().x;
    if (message.sent_by_me) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, row_width - box.x));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(min, ImVec2(min.x + box.x, min.y + box.y),
                                              kit::colour(message.sent_by_me ? colors::light_red : colors::page),
                                              px(8));
    ImGui::SetCursorScreenPos(ImVec2(min.x + pad_x, min.y + pad_y));
    // Inside the group each new line starts at the padded x, which puts the author right under the
    // text.
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::PushStyleColor(ImGuiCol_Text, colors::vec(colors::ink));
    ImGui::PushFont(font(FontFace::Sans, body_text_size));
    ImGui::TextUnformatted(message.text.c_str());
    ImGui::PopFont();
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    probe_last_item(message.text, "text");
    kit::label(author, FontFace::Sans, 10, colors::muted);
    ImGui::EndGroup();
    // Moves to the bottom of the box, past the lower padding. The Dummy then submits an item
    // there, so that the layout counts the whole box.
    ImGui::SetCursorScreenPos(ImVec2(min.x, min.y + box.y));
    ImGui::Dummy(ImVec2(box.x, 0));
}

// Only the bubbles in sight are drawn; the others keep their place by the height they had when last
// drawn. A bubble not yet drawn at this bubble width (new, or after a change of scale) is drawn once
// to learn it.
void show_chat_messages(std::deque<ChatMessage>& messages) {
    const float bubble_width = px(chat_bubble_width);
    const float top = ImGui::GetScrollY();
    const float bottom = top + ImGui::GetWindowHeight();
    for (auto& message : messages) {
        const float y = ImGui::GetCursorPosY();
        // Cursor y and scroll share the list's content coordinates. Scrolled to 500 in a window
        // 400 high, a bubble at 300 with height 60 ends at 360 and is skipped, as is one starting
        // at 950. The exact float comparison works because drawn_width is a stored copy of the
        // same value.
        if (message.drawn_width == bubble_width && (y + message.drawn_height < top || y > bottom)) {
            ImGui::SetCursorPosY(y + message.drawn_height);
            continue;
        }
        show_chat_bubble(message);
        kit::space(4);
        // Taken from the cursor, so it includes item spacing and the gap of 4; a skipped bubble
        // then advances the list exactly as a drawn one does.
        message.drawn_height = ImGui::GetCursorPosY() - y;
        message.drawn_width = bubble_width;
    }
}

// Text of only white space is not sent and stays in the editor. The command gets a copy, since the
// same string is then moved into the local list.
void send_chat(SessionView& view) {
    std::string text = trim_white_space(view.chat_editor_text);
    if (text.empty()) return;
    view.send(SessionCommand::SendChat{text});
    view.add_chat_message(std::move(text), true);
    view.chat_editor_text.clear();
}

void show_chat_input(SessionView& view, std::span<const InputEvent> events) {
    // Keeps 70 free for the send button, which is 62 wide, and the gap before it; the field never
    // gets narrower than 40.
    const float width = std::max(px(40), ImGui::GetContentRegionAvail().x - px(70));
    kit::text_field("##conversa", view.chat_editor_text, panel_text::chat_hint, width,
                    kit::FieldRules{.max_chars = chat_max_chars}, kit::FieldLook{.height = 30});
    // Using the chat field takes the keyboard from the remote computer; a click on the remote
    // picture gives it back.
    if (ImGui::IsItemActive() || ImGui::IsItemActivated()) view.viewer_has_keyboard = false;
    // Enter can deactivate the field in the very frame it is pressed, so a field just deactivated
    // counts too. These queries refer to the last item and must come before the button.
    const bool entered = (ImGui::IsItemActive() || ImGui::IsItemDeactivated()) && enter_pressed(events);
    ImGui::SameLine();
    const bool clicked = kit::button(panel_text::chat_send, ImVec2(62, 30));
    if (entered || clicked) {
        send_chat(view);
        // The field takes the keyboard back for the next message.
        view.chat_refocus = true;
    }
}

}  // namespace

void show_host_session_panel(const SessionView& view) {
    kit::label(view.screen_live ? panel_text::shared : panel_text::not_shared, FontFace::SansBold, 20, colors::ink);
    kit::space(6);
    card_label(view.screen_status_text, body_text_size, colors::muted);
    kit::space(16);
    // Filled in two steps: the lower-cased label goes into the control text, and the result into
    // the permission line.
    permission_line(view.permissions.control, fill_placeholder(panel_text::control, lower_case(view.control_label)));
    permission_line(view.permissions.clipboard, std::string(panel_text::clipboard));
    permission_line(view.permissions.files, std::string(panel_text::files));
    permission_line(view.permissions.audio, std::string(panel_text::audio));
    kit::space(16);
    card_label(panel_text::footnote, 12, colors::muted);
}

void show_chat_panel(SessionView& view, ImRect& area, bool modal_open, std::span<const InputEvent> events) {
    const float available = area.GetWidth();
    // With only 200 available the lower bound drops to 200, which keeps the clamp's bounds in
    // order. The result is not written back, so the chosen width returns when there is room again.
    const float width = std::clamp(px(view.chat_width), std::min(px(chat_min_width), available), available);
    // Shrinks the caller's area, which is why the available width was read before; the splitter
    // still needs the full value.
    const ImRect panel = take_right(area, width);
    // The panel itself does not scroll; only the message list inside it does.
    begin_panel("conversa", panel, colors::white, Margins{px(12), px(12), px(12), px(12)}, BorderLine::Left,
                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::BeginDisabled(modal_open);
    kit::label(panel_text::chat_title, FontFace::SansBold, body_text_size, colors::ink);
    kit::label(panel_text::chat_subtitle, FontFace::Sans, 11, colors::muted);
    kit::space(6);
    kit::horizontal_rule(ImGui::GetContentRegionAvail().x);
    kit::space(6);

    const float list_height = std::max(px(40), ImGui::GetContentRegionAvail().y - px(40));
    ImGui::BeginChild("mensagens", ImVec2(0, list_height), false);
    // Stays at the bottom as messages come, unless the user scrolled up.
    const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
    if (view.chat_dropped > 0)
        kit::wrapped_label(fill_placeholder(panel_text::chat_dropped, std::to_string(view.chat_dropped)), FontFace::Sans,
                           11, colors::muted);
    if (view.chat_messages.empty()) kit::label(panel_text::chat_empty, FontFace::Sans, body_text_size, colors::muted);
    show_chat_messages(view.chat_messages);
    // Dropped plus kept messages count every arrival. When one is dropped as another comes, the
    // list's size stays the same but this sum still grows, so the scroll below is triggered.
    const std::uint64_t added = view.chat_dropped + view.chat_messages.size();
    // Must follow the last message, as it scrolls to the current cursor position; at_bottom was
    // read before the new messages were laid out.
    if (at_bottom && added != view.chat_seen_count) ImGui::SetScrollHereY(1.0f);
    view.chat_seen_count = added;
    ImGui::EndChild();

    // SetKeyboardFocusHere applies to the next item, so it has to come right before the input
    // field. The request was set when sending in an earlier frame and is cleared to act once.
    if (view.chat_refocus) {
        view.chat_refocus = false;
        ImGui::SetKeyboardFocusHere();
    }
    show_chat_input(view, events);
    ImGui::EndDisabled();
    end_panel();
    show_splitter(view, panel, available);
}

}  // namespace corvane::app

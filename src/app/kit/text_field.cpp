/*
 * Draws text fields that edit a std::string in place and keeps their rules while ImGui owns the
 * edit. text_field() and text_area() both go through draw_field(), which lends ImGui the string's
 * buffer; field_callback() then grows that buffer, filters characters and rewrites the text
 * through apply_field_rules(). For passwords, reserve_room() and wipe() clear the buffers this
 * code gives up, and draw_field() notes the active field so that forget_password_edit() can later
 * clear ImGui's own copies.
 */
#include "app/kit/text_field.hpp"

#include <algorithm>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/kit/scale.hpp"
#include "app/ui_probe.hpp"
#include "core/utf8.hpp"
#include "platform/access_code.hpp"

namespace corvane::app::kit {

namespace {

// The password field whose text ImGui's edit state holds, 0 for none.
ImGuiID password_in_edit = 0;

// Lives on draw_field()'s stack, which is enough because ImGui calls back only during the field's
// own call.
struct FieldContext {
    std::string* text;
    const FieldRules* rules;
};

// The byte length of the first `count` code points of valid UTF-8 `text`.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    // Steps over a lead byte and then its continuation bytes (10xxxxxx), so a cut never splits a
    // character: one code point of "é1" is 2 bytes.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

// Room for `capacity` characters; a password's old buffer is wiped before it is freed. Passwords start
// with room on the heap, so that a short one is never copied along with the object holding it.
void reserve_room(std::string& text, std::size_t capacity, bool secret) {
    if (secret) capacity = std::max<std::size_t>(capacity, 64);
    if (text.capacity() >= capacity) return;
    if (!secret) {
        text.reserve(capacity);
        return;
    }
    // A plain reserve() would free the old buffer with the password still in it. Here the old
    // buffer is wiped, swapped into `bigger` and only then freed.
    std::string bigger;
    bigger.reserve(capacity);
    bigger.assign(text);
    wipe(text);
    text.swap(bigger);
}

// Goes through ImGui's own calls so that its text length stays right; the caret ends up behind the
// new text.
void replace_buffer(ImGuiInputTextCallbackData* data, std::string_view with) {
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, with.data(), with.data() + with.size());
}

int field_callback(ImGuiInputTextCallbackData* data) {
    auto* context = static_cast<FieldContext*>(data->UserData);
    const FieldRules& rules = *context->rules;
    switch (data->EventFlag) {
        case ImGuiInputTextFlags_CallbackResize: {
            std::string& text = *context->text;
            const auto length = static_cast<std::size_t>(data->BufTextLen);
            // Growing here first means the resize() below never reallocates a password. Doubling
            // keeps this rare: at capacity 64, a length of 64 asks for 128.
            if (rules.masked) reserve_room(text, std::max(length + 1, text.capacity() * 2), true);
            text.resize(length);
            // The string may have moved, and ImGui goes on writing through this pointer.
            data->Buf = text.data();
            break;
        }
        case ImGuiInputTextFlags_CallbackCharFilter:
            // Returning 1 drops the character before it enters the text.
            if (rules.digits_only && (data->EventChar < '0' || data->EventChar > '9')) return 1;
            break;
        case ImGuiInputTextFlags_CallbackEdit: {
            const std::string_view current(data->Buf, static_cast<std::size_t>(data->BufTextLen));
            std::string wanted = apply_field_rules(current, rules);
            // Text that already meets the rules is left alone, which keeps the caret where the
            // user put it.
            if (wanted != current) replace_buffer(data, wanted);
            // This copy holds the password too.
            if (rules.masked) wipe(wanted);
            break;
        }
        default: break;
    }
    return 0;
}

ImGuiInputTextFlags flags_for(const FieldRules& rules) {
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit;
    if (rules.digits_only) flags |= ImGuiInputTextFlags_CallbackCharFilter;
    if (rules.masked) flags |= ImGuiInputTextFlags_Password;
    return flags;
}

// `size_px.y` counts only for multi-line fields; a single line gets its height from `look`,
// through the frame padding.
bool draw_field(std::string_view id, std::string& text, std::string_view hint, ImVec2 size_px,
                const FieldRules& rules, const FieldLook& look, ImGuiInputTextFlags extra) {
    ImGui::PushFont(font(look.face, look.size));
    const float font_px = ImGui::GetFontSize();
    const float height = look.height > 0 ? px(look.height) : ImGui::GetFrameHeight();
    // The frame is the font plus the padding above and below: for a height of 36 and a font of 16,
    // (36 - 16) / 2 = 10 on each side.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, std::max(0.0f, (height - font_px) / 2)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, px(1));
    ImGui::PushStyleColor(ImGuiCol_Border, ImGui::GetStyleColorVec4(ImGuiCol_Border));

    FieldContext context{&text, &rules};
    // The buffer ImGui edits is the string's own, with room for the terminating zero.
    reserve_room(text, text.size() + 1, rules.masked);
    // ImGui does not show what follows "##" but still derives the field's identity from it.
    const std::string label = std::string("##") + std::string(id);
    const std::string hint_text(hint);
    const ImGuiInputTextFlags flags = flags_for(rules) | extra;
    bool changed = false;
    // The internal function is called because InputTextMultiline takes no hint.
    if (extra & ImGuiInputTextFlags_Multiline) {
        changed = ImGui::InputTextEx(label.c_str(), hint_text.c_str(), text.data(), static_cast<int>(text.capacity()) + 1,
                                     size_px, flags, field_callback, &context);
    } else {
        ImGui::SetNextItemWidth(size_px.x);
        changed = ImGui::InputTextWithHint(label.c_str(), hint_text.c_str(), text.data(), text.capacity() + 1, flags,
                                           field_callback, &context);
    }
    // Both calls refer to the last item, so this must come straight after the field.
    if (rules.masked && ImGui::IsItemActive()) password_in_edit = ImGui::GetItemID();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    probe_last_item(id, "field");
    return changed;
}

}  // namespace

// The digit rule wins when both it and the access code rule are set. The limit comes last and
// counts what is left: "12a345" with digits only and a limit of 3 gives "123".
std::string apply_field_rules(std::string_view text, const FieldRules& rules) {
    std::string out;
    if (rules.digits_only) {
        for (char c : text) {
            if (c >= '0' && c <= '9') out.push_back(c);
        }
    } else if (rules.access_code) {
        const std::string normalised = normalize_access_code(text);
        out = text.find(' ') == std::string_view::npos ? normalised : std::string(text);
    } else {
        out.assign(text);
    }
    // Invalid UTF-8 is left uncut, as prefix_bytes() relies on valid text.
    if (rules.max_chars > 0 && is_valid_utf8(out) && utf8_length(out) > rules.max_chars) {
        out.resize(prefix_bytes(out, rules.max_chars));
    }
    return out;
}

bool text_field(std::string_view id, std::string& text, std::string_view hint, float width_px, const FieldRules& rules,
                const FieldLook& look) {
    return draw_field(id, text, hint, ImVec2(width_px, 0), rules, look, ImGuiInputTextFlags_None);
}

bool text_area(std::string_view id, std::string& text, std::string_view hint, float width_px, int rows,
               const FieldLook& look) {
    // The line height is that of the current font, so the field's font must be pushed while
    // measuring.
    ImGui::PushFont(font(look.face, look.size));
    const float height = ImGui::GetTextLineHeight() * static_cast<float>(rows) + ImGui::GetStyle().FramePadding.y * 2;
    ImGui::PopFont();
    return draw_field(id, text, hint, ImVec2(width_px, height), FieldRules{}, look, ImGuiInputTextFlags_Multiline);
}

void wipe(std::string& secret) {
    // The whole buffer: characters typed and deleted again stay behind the end.
    volatile char* p = secret.data();
    // The volatile pointer keeps the compiler from dropping these writes as having no effect.
    for (std::size_t i = 0; i < secret.capacity(); ++i) p[i] = 0;
    secret.clear();
}

void forget_password_edit() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiInputTextState& state = g.InputTextState;
    // Nothing to do without a remembered password, or while its field still has the keyboard;
    // ImGui needs its copies until then.
    if (password_in_edit == 0 || (state.ID == password_in_edit && g.ActiveId == state.ID)) return;
    // What lies past `used` elements of a buffer, zeroed.
    auto clear_from = [](auto& buffer, int used) {
        volatile auto* p = buffer.Data;
        for (int i = std::max(0, used); i < buffer.Capacity; ++i) p[i] = 0;
    };
    // The state still belongs to the password field, which is no longer active, so all of it can
    // go.
    const bool gone = state.ID == password_in_edit;
    // Another field took the state over in this frame: only its own text (and no undo yet) is kept.
    clear_from(state.TextW, gone ? 0 : state.CurLenW + 1);
    // The extra one keeps the new field's terminating zero.
    clear_from(state.TextA, gone ? 0 : state.CurLenA + 1);
    clear_from(state.InitialTextA, gone ? 0 : state.CurLenA + 1);
    volatile ImWchar* undo = state.Stb.undostate.undo_char;
    for (std::size_t i = 0; i < IM_ARRAYSIZE(state.Stb.undostate.undo_char); ++i) undo[i] = 0;
    if (gone) {
        // Frees the buffers only after they were zeroed above.
        state.ClearFreeMemory();
        state.CurLenW = state.CurLenA = 0;
        // Without an owner the state cannot be resumed with its emptied buffers when the field is
        // entered again.
        state.ID = 0;
    }
    password_in_edit = 0;
}

}  // namespace corvane::app::kit

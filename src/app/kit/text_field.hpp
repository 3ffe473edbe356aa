#pragma once
// Single- and multi-line text fields bound to a std::string.
//
// ImGui ignores changes made to the buffer of the field being edited, so every rule that changes the
// text (the digit filter, limits in code points, the access code's upper-casing) runs inside the
// field's own callbacks, while typing and pasting, never after the field.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/kit/fonts.hpp"

namespace corvane::app::kit {

struct FieldRules {
    bool digits_only = false;    // characters other than 0-9 are dropped
    std::size_t max_chars = 0;   // code points; 0: no limit
    bool access_code = false;    // shown as normalize_access_code gives it, unless it holds a space
    bool masked = false;         // a password
};

struct FieldLook {
    FontFace face = FontFace::Sans;
    float size = body_text_size;
    float height = 0;  // points; 0: the interactive row height
};

// The field `id` editing `text`, `width_px` wide, the grey `hint` while empty; true when the text
// changed this frame. ImGui::IsItemDeactivated() and friends describe the field afterwards.
bool text_field(std::string_view id, std::string& text, std::string_view hint, float width_px,
                const FieldRules& rules = {}, const FieldLook& look = {});

// A multi-line field of `rows` rows.
bool text_area(std::string_view id, std::string& text, std::string_view hint, float width_px, int rows,
               const FieldLook& look = {});

// The rules applied to a whole text at once (what a paste of `text` into an empty field gives).
std::string apply_field_rules(std::string_view text, const FieldRules& rules);

// Overwrites the string's characters before emptying it: passwords do not linger in freed memory.
void wipe(std::string& secret);

// ImGui keeps its own copies of the text of the field being edited (with its undo), also after the
// field is gone. Wipes them when they are a password's and that field no longer has the keyboard.
void forget_password_edit();

}  // namespace corvane::app::kit

#pragma once
// Rules every screen follows with texts:
//
// - Text from a peer, the portal or the user is drawn as it stands, never used as a format string
//   (ImGui::TextUnformatted, never ImGui::Text with it as the format).
// - Length limits count code points, never bytes, and a cut never splits a character
//   (utf8_length, first_chars).
// - Case mapping and white space follow Unicode through ICU, not ASCII (lower_case,
//   trim_white_space); text from outside is first made valid UTF-8 (lossy_utf8).
// - The settings are changed only through update_settings() (settings/settings_store.hpp), which
//   loads, edits and saves under the settings lock.

#include "core/utf8.hpp"
#include "platform/unicode_text.hpp"

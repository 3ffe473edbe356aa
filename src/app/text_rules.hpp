#pragma once
// Rules every screen follows with texts:
//
// - Text from a peer, the portal or the user is drawn as it stands, never used as a format string
//   (ImGui::TextUnformatted, never ImGui::Text with it as the format).
// - Length limits count code points, never bytes; a cut never splits a character.
// - Case mapping and white space follow Unicode (ICU), not ASCII.
// - The settings are changed only through update_settings() (settings/settings_store.hpp), which
//   loads, edits and saves under the settings lock.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::app {

// Invalid UTF-8 is read with U+FFFD in place of each bad sequence.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// `text` without the Unicode white space (White_Space property) at both ends.
std::string trim_white_space(std::string_view text);

// The number of code points of valid UTF-8 text.
std::size_t code_points(std::string_view text);

// The first `max_code_points` code points of valid UTF-8 text.
std::string cut_code_points(std::string_view text, std::size_t max_code_points);

}  // namespace corvane::app

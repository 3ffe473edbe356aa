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

#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "platform/unicode_text.hpp"

namespace corvane::app {

// `pattern` with each "{}" replaced, in order, by the next value; the values are inserted as they
// stand (a "{}" inside a value stays as it is).
template <class... V>
std::string fill_placeholder(std::string_view pattern, const V&... values) {
    std::string out;
    for (const std::string_view value : {std::string_view(values)...}) {
        const auto at = pattern.find("{}");
        if (at == std::string_view::npos) break;
        out += pattern.substr(0, at);
        out += value;
        pattern.remove_prefix(at + 2);
    }
    out += pattern;
    return out;
}

}  // namespace corvane::app

/*
 * Runs a helper program and turns its printed text into JSON. Failures come back as a null value
 * rather than an exception, so a helper that prints null looks the same as one that failed.
 */
#include "platform/helper_program.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "platform/unicode_text.hpp"

namespace corvane {

namespace {
constexpr int helper_output_depth = 128;
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
}  // namespace

Json helper_output_json(std::string_view output) {
    if (!is_valid_utf8(output)) return nullptr;
    const std::string trimmed = trim_white_space(output);
    std::string_view text = trimmed;
    while (text.substr(0, byte_order_mark.size()) == byte_order_mark) text.remove_prefix(byte_order_mark.size());
    int deepest = 0;
    auto note_depth = [&deepest](int depth, Json::parse_event_t event, Json&) {
        // The parser reports depth 0 for the outermost container, hence the + 1: [[1]] gives 2, a
        // bare number 0.
        if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            deepest = std::max(deepest, depth + 1);
        // True keeps the parsed value; the callback only measures.
        return true;
    };
    // The final false makes a syntax error yield a discarded value instead of throwing.
    Json parsed = Json::parse(text.begin(), text.end(), note_depth, false);
    if (parsed.is_discarded() || deepest > helper_output_depth) return nullptr;
    return parsed;
}

Json run_json_helper(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    auto output = run_helper_program(argv, limit);
    return output ? helper_output_json(*output) : Json(nullptr);
}

}  // namespace corvane

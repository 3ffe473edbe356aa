// The search rule of the device list and its card grid's column count.

#include <algorithm>
#include <cmath>

#include "app/device_list.hpp"
#include "platform/unicode_text.hpp"

namespace corvane::app {

namespace {

// `query` must already be lower-case, since only `text` is folded here; the DeviceSearch
// constructor sees to that.
bool contains_lower(const std::string& text, const std::string& query) {
    return lower_case(text).find(query) != std::string::npos;
}

}  // namespace

DeviceSearch::DeviceSearch(std::string_view query) : query_(lower_case(trim_white_space(query))) {
    std::string digits;
    for (const char c : query_) {
        if (c >= '0' && c <= '9') digits += c;
    }
    // Equal counts mean nothing but digits and white space was typed: "123 456" gives 6 and 6 and
    // is kept as "123456", while "pc 12" gives 2 against 4 and stays a text query.
    if (!digits.empty() && digits.size() == count_non_white_space(query_)) digits_ = std::move(digits);
}

bool DeviceSearch::matches(const DeviceCardModel& model) const {
    if (query_.empty()) return true;
    if (!digits_.empty()) return model.code.find(digits_) != std::string::npos;
    if (contains_lower(model.name, query_)) return true;
    if (model.group && contains_lower(*model.group, query_)) return true;
    if (model.company && contains_lower(*model.company, query_)) return true;
    return contains_lower(model.detail, query_);
}

bool match_device_search(const DeviceCardModel& model, std::string_view query) {
    return DeviceSearch(query).matches(model);
}

// 516 points give (516 + 12) / 264 = 2 columns and 515 still give 1; the lower bound keeps one
// column where the quotient falls below 1.
int card_columns(float width) { return std::max(1, static_cast<int>(std::floor((width + 12) / 264))); }

}  // namespace corvane::app

// The search rule of the device list and its card grid's column count.

#include <algorithm>
#include <cmath>

#include "app/device_list.hpp"
#include "platform/unicode_text.hpp"

namespace corvane::app {

namespace {

bool contains_lower(const std::string& text, const std::string& query) {
    return lower_case(text).find(query) != std::string::npos;
}

}  // namespace

bool match_device_search(const DeviceCardModel& model, std::string_view query) {
    const std::string q = lower_case(trim_white_space(query));
    if (q.empty()) return true;

    std::string digits;
    for (const char c : q) {
        if (c >= '0' && c <= '9') digits += c;
    }
    if (!digits.empty() && digits.size() == count_non_white_space(q)) return model.code.find(digits) != std::string::npos;

    if (contains_lower(model.name, q)) return true;
    if (model.group && contains_lower(*model.group, q)) return true;
    if (model.company && contains_lower(*model.company, q)) return true;
    return contains_lower(model.detail, q);
}

int card_columns(float width) { return std::max(1, static_cast<int>(std::floor((width + 12) / 264))); }

}  // namespace corvane::app

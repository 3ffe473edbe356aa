/*
 * Turns raw program, date, size and system values into inventory entries. software_list leads: for
 * each source it cleans the name, drops repeats and fills the entry through the licence, date and
 * size functions below, while os_text is used apart from it. Unusable input gives an empty text or
 * no value, not an error.
 */
#include "platform/inventory_rules.hpp"

#include <array>
#include <map>

#include "platform/unicode_text.hpp"

namespace corvane {

namespace {

// Entries have to be lower case, as they are searched for anywhere inside the lower-cased
// publisher.
constexpr std::array<std::string_view, 9> free_software_publishers = {
    "mozilla", "google", "videolan", "7-zip", "notepad++", "python", "oracle vm", "libreoffice",
    "the document foundation",
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<InventorySoftware> software_list(const std::vector<SoftwareSource>& sources) {
    std::map<std::string, InventorySoftware> by_key;
    for (const auto& source : sources) {
        std::string name = trim_white_space(source.name);
        if (name.empty()) continue;
        std::string key = lower_case(name);
        // The order of `sources` decides which duplicate stays: "Git" followed by "GIT" gives one
        // entry, named "Git".
        if (by_key.contains(key)) continue;
        InventorySoftware entry;
        entry.name = std::move(name);
        entry.version = source.version;
        entry.publisher = source.publisher;
        entry.license = software_license(source.publisher);
        entry.install_date = install_date_text(source.install_date);
        entry.size_mb = size_in_mib(source.size_kib);
        by_key.emplace(std::move(key), std::move(entry));
    }
    std::vector<InventorySoftware> list;
    // The map iterates in key order, so the cut drops the last names, not the last sources.
    for (auto& [key, entry] : by_key) {
        if (list.size() == INVENTORY_MAX_SOFTWARE) break;
        list.push_back(std::move(entry));
    }
    return list;
}

std::string software_license(std::string_view publisher) {
    if (publisher.empty()) return "";
    const std::string lowered = lower_case(publisher);
    for (const auto free : free_software_publishers) {
        if (lowered.find(free) != std::string::npos) return "Gratuito";
    }
    return "Proprietário";
}

std::string install_date_text(std::string_view stored) {
    if (stored.size() != 8) return "";
    for (const char c : stored) {
        if (!is_ascii_digit(c)) return "";
    }
    return std::string(stored.substr(0, 4)) + "-" + std::string(stored.substr(4, 2)) + "-" + std::string(stored.substr(6, 2));
}

std::optional<std::uint64_t> size_in_mib(std::uint64_t kib) {
    if (kib == 0) return std::nullopt;
    // Rounds up without adding before the division, which could overflow: 1025 KiB gives 1 + 1 =
    // 2, 1024 gives 1.
    return kib / 1024 + (kib % 1024 != 0 ? 1 : 0);
}

std::string os_text(std::string_view product, std::string_view version) {
    if (product.empty()) return std::string(version);
    if (version.empty()) return std::string(product);
    return std::string(product) + " " + std::string(version);
}

}  // namespace corvane

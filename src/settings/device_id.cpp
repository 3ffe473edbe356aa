/*
 * Finds or creates the UUID of the running edition and keeps it in the settings. A stored value
 * wins; otherwise one is hashed from the machine identifier or drawn at random. That choice is
 * made inside the settings update, so a UUID stored there in the meantime is kept. The derivation
 * must stay the same bit for bit, or the same machine would get another UUID.
 */
#include "settings/device_id.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace corvane {

namespace {

constexpr std::uint64_t fnv_prime = 0x100000001b3ULL;

std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash) {
    for (const char c : bytes) {
        // Without the cast, a byte above 0x7F would be sign-extended where char is signed and
        // change the hash.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= fnv_prime;
    }
    return hash;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<Uuid> stored_uuid(const Settings& settings, std::string_view key) {
    const auto found = settings.find(key);
    if (found == settings.end() || !found->second.is_string()) return std::nullopt;
    return Uuid::parse(found->second.get_ref<const std::string&>());
}

Uuid new_device_uuid(const DeviceIdSource& source) {
    // An unset function or an empty result falls through to the random UUID.
    if (!source.quick_edition && source.running_outside_install && source.machine_uuid) {
        if (auto machine = source.machine_uuid()) return *machine;
    }
    return Uuid::random();
}

}  // namespace

std::optional<Uuid> machine_device_uuid(const std::filesystem::path& machine_id_file) {
    std::ifstream in(machine_id_file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    constexpr std::size_t max_bytes = 4096;
    text.resize(max_bytes);
    in.read(text.data(), static_cast<std::streamsize>(max_bytes));
    text.resize(static_cast<std::size_t>(in.gcount()));

    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    std::string identifier = text.substr(begin, end - begin);
    for (char& c : identifier) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (identifier.size() < 16) return std::nullopt;

    const std::string seed = "corvane-device:" + identifier;
    std::uint64_t high = fnv1a64(seed, 0xcbf29ce484222325ULL);
    std::uint64_t low = fnv1a64(seed, 0x84222325cbf29ce4ULL);
    // Sets version 4 and the variant bits, as in a random UUID: a third group of 1a2b becomes
    // 4a2b, and a leading low byte of 0xFF becomes 0xBF.
    high = (high & ~std::uint64_t{0xF000}) | 0x4000;
    low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
        bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
    }
    return Uuid(bytes);
}

Uuid ensure_device_id(Settings& settings, const DeviceIdSource& source) {
    const std::string key(source.quick_edition ? quick_device_id_key : device_id_key);
    if (auto existing = stored_uuid(settings, key)) return *existing;

    // Decided again under the lock: the other edition or another thread may have stored one meanwhile.
    std::optional<Uuid> chosen;
    auto saved = update_settings([&](Settings& fresh) {
        chosen = stored_uuid(fresh, key);
        if (!chosen) {
            chosen = new_device_uuid(source);
            fresh[key] = chosen->to_string();
        }
    });
    if (saved) {
        // Replaces the caller's whole copy, so edits made only there are lost.
        settings = std::move(saved.value());
    } else {
        // A UUID chosen before the save failed is kept; one is made here only if the callback
        // never chose.
        if (!chosen) chosen = new_device_uuid(source);
        settings[key] = chosen->to_string();
    }
    return *chosen;
}

}  // namespace corvane

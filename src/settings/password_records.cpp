/*
 * Makes, stores and checks two passwords kept in the settings as salted scrypt hashes.
 * make_password_record builds the salt and hash pair, the set functions write it as a JSON object,
 * and the reading functions return it only when its members have the expected form. Making and
 * checking both go through hash_password and must give it the same salt text. The set and remove
 * functions change only the Settings object they are given, so saving is left to the caller.
 */
#include "settings/password_records.hpp"

#include <algorithm>
#include <cstdio>
#include <span>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/base64.hpp"
#include "core/random.hpp"
#include "core/utf8.hpp"

namespace corvane {

namespace {

// Must be a power of two. The records do not hold N, r or p, so changing one of them makes the
// existing hashes stop matching. With these values the memory limit below is 128·8·16387 bytes
// plus 1 MiB, 17,828,864 bytes.
constexpr std::uint64_t scrypt_n = 16384;
constexpr std::uint64_t scrypt_r = 8;
constexpr std::uint64_t scrypt_p = 1;
// OpenSSL refuses to work beyond its default 32 MiB unless told; the need is 128·r·(N+2+p) bytes.
constexpr std::uint64_t scrypt_max_memory = 128 * scrypt_r * (scrypt_n + 2 + scrypt_p) + 1024 * 1024;

constexpr std::size_t salt_bytes = 16;

// Text that is not valid UTF-8 is counted in bytes, so it still gets a length: a valid two-byte
// "é" counts 1, two stray bytes count 2.
std::size_t char_count(std::string_view text) { return is_valid_utf8(text) ? utf8_length(text) : text.size(); }

// The pointer leads into `object` and holds only while that object is unchanged.
const Json* object_member(const Json& object, std::string_view name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// Compares every byte whatever the position of the first difference.
bool digest_matches(std::span<const std::uint8_t> stored, std::string_view salt, std::string_view password) {
    const auto offered = hash_password(password, salt);
    // The size test also guards the loop below, which indexes `stored` by the length of the new
    // hash.
    if (!offered || stored.size() != offered->size()) return false;
    std::uint8_t difference = 0;
    // Once a bit is set it stays set, so one differing pair, such as 0x41 and 0x40 giving 0x01,
    // decides the result without ending the loop early.
    for (std::size_t i = 0; i < offered->size(); ++i) difference |= stored[i] ^ (*offered)[i];
    return difference == 0;
}

// "YYYY-MM-DDTHH:MM:SS.000Z" in UTC; an instant before 1970 is written as the epoch itself.
std::string utc_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Fractions of a second are dropped, which is why the text ends in a fixed .000: 12:00:05.9 is
    // written as 12:00:05.000Z.
    const sys_seconds whole = std::max(floor<seconds>(when), sys_seconds{});
    const sys_days day = floor<days>(whole);
    const year_month_day date(day);
    const hh_mm_ss time(whole - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld.000Z", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return text;
}

}  // namespace

// There is a minimum but no maximum here, unlike for the unattended password.
bool close_password_length_ok(std::string_view password) {
    return char_count(password) >= CLOSE_PASSWORD_MIN_CHARS;
}

bool unattended_password_length_ok(std::string_view password) {
    const std::size_t count = char_count(password);
    return count >= UNATTENDED_PASSWORD_MIN_CHARS && count <= UNATTENDED_PASSWORD_MAX_CHARS;
}

std::optional<std::array<std::uint8_t, PASSWORD_HASH_BYTES>> hash_password(std::string_view password,
                                                                          std::string_view salt_text) {
    std::array<std::uint8_t, PASSWORD_HASH_BYTES> hash{};
    const int ok = EVP_PBE_scrypt(password.data(), password.size(),
                                  reinterpret_cast<const unsigned char*>(salt_text.data()), salt_text.size(),
                                  scrypt_n, scrypt_r, scrypt_p, scrypt_max_memory, hash.data(), hash.size());
    if (ok != 1) return std::nullopt;
    return hash;
}

Result<PasswordRecord, std::string> make_password_record(std::string_view password) {
    std::array<std::uint8_t, salt_bytes> salt{};
    fill_random(salt);
    PasswordRecord record{base64_encode(salt), {}};
    // Salted with the Base64 text, not the 16 raw bytes; the checks pass the stored text, so
    // hashing the raw bytes would make a record that never matches.
    const auto hash = hash_password(password, record.salt);
    if (!hash) return fail("falha ao calcular o hash da senha");
    record.hash = base64_encode(*hash);
    return record;
}

bool password_matches(std::string_view salt, std::string_view hash, std::string_view password) {
    // A hash that does not decode is refused before the scrypt run, one of the wrong length only
    // after it.
    const auto stored = base64_decode(hash);
    return stored && digest_matches(*stored, salt, password);
}

std::optional<PasswordRecord> exit_password_record(const Settings& settings) {
    const auto found = settings.find(exit_password_key);
    if (found == settings.end() || !found->second.is_object()) return std::nullopt;
    const Json* salt = object_member(found->second, "salt");
    const Json* hash = object_member(found->second, "hash");
    if (salt == nullptr || !salt->is_string() || hash == nullptr || !hash->is_string()) return std::nullopt;
    // An empty hash counts as no password set, while an empty salt is accepted.
    if (hash->get_ref<const std::string&>().empty()) return std::nullopt;
    return PasswordRecord{salt->get<std::string>(), hash->get<std::string>()};
}

// The salt is not looked at: an object with a non-empty hash but no salt gives true here, while
// exit_password_record gives none.
bool close_needs_password(const Settings& settings) {
    const auto found = settings.find(exit_password_key);
    if (found == settings.end() || !found->second.is_object()) return false;
    const Json* hash = object_member(found->second, "hash");
    return hash != nullptr && hash->is_string() && !hash->get_ref<const std::string&>().empty();
}

void set_exit_password(Settings& settings, const PasswordRecord& record) {
    settings[std::string(exit_password_key)] = Json::object({{"hash", record.hash}, {"salt", record.salt}});
}

void remove_exit_password(Settings& settings) { settings.erase(std::string(exit_password_key)); }

std::optional<UnattendedPassword> unattended_password_record(const Settings& settings) {
    const auto found = settings.find(unattended_key);
    if (found == settings.end() || !found->second.is_object()) return std::nullopt;
    const Json& record = found->second;
    const Json* enabled = object_member(record, "enabled");
    const Json* salt = object_member(record, "salt");
    const Json* hash = object_member(record, "hash");
    if (enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>()) return std::nullopt;
    if (salt == nullptr || !salt->is_string() || salt->get_ref<const std::string&>().empty()) return std::nullopt;
    if (hash == nullptr || !hash->is_string()) return std::nullopt;
    const auto decoded = base64_decode(hash->get_ref<const std::string&>());
    // The exact length is needed before the copy below, which writes into a fixed array of 64
    // bytes.
    if (!decoded || decoded->size() != PASSWORD_HASH_BYTES) return std::nullopt;
    UnattendedPassword result{salt->get<std::string>(), {}};
    std::copy(decoded->begin(), decoded->end(), result.hash.begin());
    return result;
}

void set_unattended_record(Settings& settings, const PasswordRecord& record,
                           std::chrono::system_clock::time_point changed_at) {
    // Replaces the whole member. "changedAt" is written for information:
    // unattended_password_record does not read it, but does require "enabled".
    settings[std::string(unattended_key)] = Json::object({{"changedAt", utc_timestamp(changed_at)},
                                                          {"enabled", true},
                                                          {"hash", record.hash},
                                                          {"salt", record.salt}});
}

void remove_unattended_record(Settings& settings) { settings.erase(std::string(unattended_key)); }

bool verify_unattended_password(std::string password) {
    const Settings settings = load_settings();
    // Refuses overlong or invalid text before the costly hash. The 12-character minimum is not
    // tested here; a shorter password simply has to match the record.
    if (!is_valid_utf8(password) || utf8_length(password) > UNATTENDED_PASSWORD_MAX_CHARS) return false;
    const auto record = unattended_password_record(settings);
    if (!record) return false;
    return digest_matches(record->hash, record->salt, password);
}

}  // namespace corvane

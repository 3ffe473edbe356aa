#pragma once
// The two stored passwords (close password and permanent manager access): a random salt and a
// scrypt hash (N 16384, r 8, p 1, 64 bytes) of the UTF-8 password, salted with the bytes of the
// salt's Base64 text as stored. Checks recompute the hash and compare in constant time.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "settings/settings_store.hpp"

namespace corvane {

inline constexpr std::string_view exit_password_key = "exitPassword";
inline constexpr std::string_view unattended_key = "unattended";

// Length limits in characters (code points).
inline constexpr std::size_t CLOSE_PASSWORD_MIN_CHARS = 4;
inline constexpr std::size_t UNATTENDED_PASSWORD_MIN_CHARS = 12;
inline constexpr std::size_t UNATTENDED_PASSWORD_MAX_CHARS = 128;

inline constexpr std::size_t PASSWORD_HASH_BYTES = 64;

// Salt and hash as stored: Base64 of 16 random bytes, Base64 of the 64-byte hash.
struct PasswordRecord {
    std::string salt;
    std::string hash;
};

// The permanent-access record as the check uses it.
struct UnattendedPassword {
    std::string salt;
    std::array<std::uint8_t, PASSWORD_HASH_BYTES> hash{};
};

bool close_password_length_ok(std::string_view password);
bool unattended_password_length_ok(std::string_view password);

// scrypt of the password with the salt text. None only when the hashing itself fails.
std::optional<std::array<std::uint8_t, PASSWORD_HASH_BYTES>> hash_password(std::string_view password,
                                                                          std::string_view salt_text);

// A new record with a fresh salt, or the error text of the hashing.
Result<PasswordRecord, std::string> make_password_record(std::string_view password);

// True when `hash` decodes to exactly the 64 bytes scrypt gives for the password and salt text.
bool password_matches(std::string_view salt, std::string_view hash, std::string_view password);

// The close password: "exitPassword" as an object with a string "salt" and a non-empty string "hash".
std::optional<PasswordRecord> exit_password_record(const Settings& settings);
bool close_needs_password(const Settings& settings);
void set_exit_password(Settings& settings, const PasswordRecord& record);
void remove_exit_password(Settings& settings);

// Permanent access, counted only when "enabled" is true, "salt" a non-empty string and "hash" the
// Base64 of exactly 64 bytes.
std::optional<UnattendedPassword> unattended_password_record(const Settings& settings);
void set_unattended_record(Settings& settings, const PasswordRecord& record,
                           std::chrono::system_clock::time_point changed_at);
void remove_unattended_record(Settings& settings);

// Blocking (one scrypt evaluation): whether `password` opens permanent access on this computer.
bool verify_unattended_password(std::string password);

}  // namespace corvane

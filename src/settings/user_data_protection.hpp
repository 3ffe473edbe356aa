#pragma once
// Per-user protection of small secrets (the portal tokens): AES-256-GCM under a random key that
// lives in a file readable only by its owner, outside the settings folder, so that a copied or
// leaked settings.json does not reveal them.
//
// The key file is $XDG_DATA_HOME/Corvane-keys/portal-tokens.key (~/.local/share when XDG_DATA_HOME
// is unset), folder mode 0700, file mode 0600, 32 random bytes. It is created by the first
// protection. A blob is the 12-byte nonce, the ciphertext and the 16-byte tag.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace corvane {

// Where the key is kept, or an error text when no home folder is known.
Result<std::filesystem::path, std::string> user_key_path();

// Encrypts `plain` under the user's key, creating the key when there is none yet.
Result<std::vector<std::uint8_t>, std::string> protect_user_data(std::span<const std::uint8_t> plain);

// Decrypts a blob of protect_user_data(). None when the key is missing or different, or the blob
// was changed.
std::optional<std::vector<std::uint8_t>> unprotect_user_data(std::span<const std::uint8_t> blob);

}  // namespace corvane

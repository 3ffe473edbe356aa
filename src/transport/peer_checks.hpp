#pragma once
// Limits applied to everything the peer sends before the session acts on it, and the cleaning of
// received file names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "transport/peer_messages.hpp"

namespace corvane {

// Every bound is inclusive. Characters are Unicode scalar values; bytes are UTF-8 bytes.
inline constexpr std::size_t CHAT_TEXT_MAX_CHARS = 2000;        // at least 1
inline constexpr std::size_t CLIPBOARD_TEXT_MAX_CHARS = 65536;  // may be empty
inline constexpr std::size_t KEY_CODE_MAX_LEN = 21;             // bytes, at least 1
inline constexpr std::size_t TRANSFER_ID_MAX_BYTES = 64;        // may be empty
inline constexpr std::size_t TRANSFER_NAME_MAX_BYTES = 1024;    // at least 1
inline constexpr std::uint64_t FILE_SIZE_LIMIT = 20971520;      // 20 MiB
inline constexpr std::size_t CHUNK_DATA_MAX_LEN = 18000;        // Base64 characters, may be empty
inline constexpr std::size_t FILE_NAME_MAX_CHARS = 180;
// A received file is first written as "<name>.corvane-part"; that name must still fit the
// 255-byte file-name limit of Linux file systems.
inline constexpr std::size_t FILE_NAME_MAX_BYTES = 255 - std::string_view(".corvane-part").size();

// The name given to a file whose announced name leaves nothing usable.
inline constexpr std::string_view FALLBACK_FILE_NAME = "arquivo";

// True when the message may be acted on.
bool validate_control_message(const ControlMessage& message);
bool validate_wire_input(const WireInput& input);
bool validate_transfer_message(const TransferMessage& message);

// A chat text as it is sent: Unicode white space trimmed at both ends, then at most
// CHAT_TEXT_MAX_CHARS characters.
std::string trim_chat_text(std::string_view text);

// A bare file name: no folder part, no control characters, none of the characters Windows forbids,
// at most FILE_NAME_MAX_CHARS characters and FILE_NAME_MAX_BYTES bytes; never empty, blank or
// made only of dots.
std::string sanitize_file_name(std::string_view name);

}  // namespace corvane

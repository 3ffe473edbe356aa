#pragma once
// The limits, texts and small computations of file transfers, kept apart from the tasks that use them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "transport/peer_checks.hpp"

namespace corvane {

// FILE_SIZE_LIMIT (transport/peer_checks.hpp) is the largest file that is sent.
inline constexpr Duration FILE_ACCEPT_TIMEOUT = std::chrono::seconds(60);
// File bytes per "file:chunk": 16384 characters of Base64.
inline constexpr std::size_t FILE_CHUNK_BYTES = 12288;
inline constexpr std::string_view PART_FILE_SUFFIX = "corvane-part";
// A sender pauses while more than this waits to go out on the transfer channel (the stack's send
// never pushes back), and goes on once the amount has fallen to the low mark.
inline constexpr std::uint64_t TRANSFER_HIGH_WATER = 1 << 20;
inline constexpr std::uint64_t TRANSFER_LOW_WATER = 256 << 10;

namespace transfer_text {
inline constexpr std::string_view files_refused = "A pessoa atendida não autorizou transferências de arquivo.";
inline constexpr std::string_view read_failed = "Não foi possível ler o arquivo: {}";
inline constexpr std::string_view too_large = "O limite por arquivo é 20 MB nesta versão.";
inline constexpr std::string_view channel_connecting = "O canal de arquivos ainda está conectando.";
inline constexpr std::string_view waiting = "Aguardando aceite · {}";
inline constexpr std::string_view refused = "O outro computador recusou o arquivo ou não respondeu.";
inline constexpr std::string_view ready = "Pronto";
inline constexpr std::string_view interrupted = "A transferência foi interrompida.";
inline constexpr std::string_view progress = "{}% · {}";
inline constexpr std::string_view sent = "Enviado · {}";
inline constexpr std::string_view not_saved_there = "O outro computador não conseguiu salvar o arquivo.";
inline constexpr std::string_view create_failed = "Não foi possível criar o arquivo: {}";
inline constexpr std::string_view exceeded = "O arquivo excedeu o tamanho autorizado.";
inline constexpr std::string_view write_failed = "Não foi possível gravar o arquivo: {}";
inline constexpr std::string_view incomplete = "O arquivo chegou incompleto e não foi salvo.";
inline constexpr std::string_view received = "Recebido · {}";
inline constexpr std::string_view saved = "Arquivo recebido e salvo em {}";
inline constexpr std::string_view save_failed = "Não foi possível salvar o arquivo: {}";
}  // namespace transfer_text

// The name announced for a file: the path's file name, cleaned like a received one.
std::string announced_file_name(const std::filesystem::path& path);

// Where a file is written until it is complete: its name with ".corvane-part" added, in its folder.
std::filesystem::path part_file_path(const std::filesystem::path& destination);

// Whole percent of `size` that `done` bytes make, at most 100; an empty file counts as size 1.
std::uint64_t transfer_percent(std::uint64_t done, std::uint64_t size);

// "{percent}% · {name}".
std::string progress_text(std::uint64_t percent, std::string_view name);

}  // namespace corvane

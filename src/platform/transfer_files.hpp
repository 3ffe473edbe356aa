#pragma once
// The file operations of file transfers: a file read whole into memory that goes back to the system
// as it is sent, and a file written from the start and made durable. All of them block; failures are
// the system's error texts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"

namespace corvane {

struct FileRead;

// A file's bytes in memory of their own. The memory of what lies before a point can be given back to
// the system while the rest is still in use.
class FileBytes {
public:
    FileBytes() = default;
    ~FileBytes();
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::span<const std::uint8_t> bytes() const { return {base_, size_}; }
    std::size_t size() const { return size_; }
    // Gives back the memory of whole pages before `offset`; those bytes must not be read again.
    void release_before(std::size_t offset);

private:
    friend Result<FileRead, std::string> read_file_within(const std::filesystem::path& path, std::uint64_t limit);
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
    std::size_t released_ = 0;
};

struct FileRead {
    FileBytes content;
    bool too_large = false;  // more than the limit: nothing kept
};

// The whole file when it holds at most `limit` bytes. Never reads more than `limit` + 1 bytes, and
// nothing of a file whose size is already above the limit. Only regular files are read: anything
// else (a FIFO, a device, a folder) fails with a short reason, without waiting and without reading.
Result<FileRead, std::string> read_file_within(const std::filesystem::path& path, std::uint64_t limit);

// A file written from its start; closed at the latest when the last reference goes.
class OutputFile {
public:
    // Creates the file anew: a file of that name is removed first, and a link of that name is never
    // written through.
    static Result<std::shared_ptr<OutputFile>, std::string> create(const std::filesystem::path& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes all of `bytes` after what was written before; the error text when it cannot.
    std::optional<std::string> append(std::span<const std::uint8_t> bytes);
    // Flushes the file to the disk and closes it; the error text when either fails.
    std::optional<std::string> sync_and_close();
    void close();

private:
    explicit OutputFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace corvane

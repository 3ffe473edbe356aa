/*
 * Loads and saves the whole settings object as one JSON file. Both paths rest on
 * read_settings_file, which tells a missing file from a damaged one, and write_settings_file,
 * which replaces the file in one rename and expects its caller to hold the settings lock.
 * update_settings and save_settings take that lock first; load_settings reads without it and locks
 * just when a clear-text token has to be rewritten. Nothing is kept in memory between calls, so
 * the file is the sole shared state.
 */
#include "settings/settings_store.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json_writer.hpp"
#include "core/paths.hpp"
#include "settings/portal_tokens.hpp"
#include "settings/settings_lock.hpp"

namespace corvane {

namespace {

namespace fs = std::filesystem;

constexpr const char* save_error_prefix = "Não foi possível salvar as configurações: ";

std::string save_error(int error) { return save_error_prefix + std::string(std::strerror(error)); }

// Missing and Unreadable both load as empty settings, but a save treats them differently: an
// Unreadable file is moved aside before it is replaced.
enum class FileState { Missing, Readable, Unreadable };

struct FileContent {
    FileState state = FileState::Missing;
    Settings settings;
};

FileContent read_settings_file(const fs::path& path) {
    // Opened without waiting, since a FIFO under the name would wait for a writer for ever; anything
    // but a regular file is a bad file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Just ENOENT means there is no file. Another failure, such as denied permission, means
    // content may exist that must not be overwritten.
    if (fd < 0) return {errno == ENOENT ? FileState::Missing : FileState::Unreadable, {}};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {FileState::Unreadable, {}};
    }
    std::string bytes;
    char buffer[16384];
    bool read_ok = true;
    for (;;) {
        // A read may return fewer bytes than asked for, so the loop runs until 0 marks the end of
        // the file. An interrupted read is repeated; another error discards what was collected.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read_ok = false;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!read_ok) return {FileState::Unreadable, {}};
    auto root = parse_json_object(bytes);
    if (!root) return {FileState::Unreadable, {}};
    Json tree = root->to_json();
    // The map is moved out of the local tree, which saves copying every setting.
    return {FileState::Readable, std::move(tree.get_ref<Json::object_t&>())};
}

// Moves an existing settings.json that does not read as settings out of the way, under a name
// that no earlier copy uses.
Result<void, std::string> move_unreadable_aside(const fs::path& folder) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const std::string base = "settings.json.bad-" + std::to_string(seconds);
    // The first try uses the plain name and later ones add a number: "…bad-1000", then
    // "…bad-1000-2", then "…bad-1000-3". This matters when several files are moved within one
    // second.
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const fs::path target = folder / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
        struct stat info {};
        // rename would replace an existing target, so a taken name is skipped. lstat also sees a
        // symbolic link whose target is gone.
        if (::lstat(target.c_str(), &info) == 0) continue;
        if (::rename((folder / "settings.json").c_str(), target.c_str()) != 0) return fail(save_error(errno));
        return {};
    }
    return fail(save_error(EEXIST));
}

// Continues after partial writes. On false, errno holds the reason, which write_settings_file
// turns into its message.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the caller.
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Syncing the folder makes the rename itself last through a power loss. Failures are ignored,
// because the new file is already complete and in place by then.
void flush_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The whole save; the caller holds the settings lock. Returns what was written.
Result<Settings, std::string> write_settings_file(const fs::path& folder, Settings settings) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("Não foi possível criar a pasta de configurações: " + ec.message());

    // Works on the by-value copy, so the caller's map is unchanged and the returned map holds the
    // protected tokens.
    protect_clear_portal_tokens(settings);
    JsonWriter writer;
    writer.value(Json(settings));
    // Serialising finishes before settings.json is touched, so a value that cannot be written
    // leaves the old file as it was.
    if (!writer.error().empty()) return fail(save_error_prefix + writer.error());
    const std::string text = writer.take();

    if (read_settings_file(folder / "settings.json").state == FileState::Unreadable) {
        if (auto moved = move_unreadable_aside(folder); !moved) return fail(moved.take_error());
    }

    // In the same folder, so that rename can replace settings.json in one step. The fixed name is
    // free of clashes because the lock admits one writer. Syncing before the rename keeps the old
    // file in place until the new content is on disk.
    const fs::path temp = folder / "settings.json.tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(save_error(errno));
    // A temporary file left behind keeps its own mode, and the settings hold secrets.
    if (::fchmod(fd, 0600) != 0 || !write_all(fd, text) || ::fsync(fd) != 0 ||
        ::rename(temp.c_str(), (folder / "settings.json").c_str()) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(save_error(error));
    }
    ::close(fd);
    flush_folder(folder);
    return settings;
}

}  // namespace

fs::path settings_folder() { return app_data_folder(); }

fs::path settings_path() { return settings_folder() / "settings.json"; }

Settings load_settings() {
    const fs::path folder = settings_folder();
    FileContent content = read_settings_file(folder / "settings.json");
    if (content.state != FileState::Readable) return {};
    if (!has_clear_portal_token(content.settings)) return std::move(content.settings);

    // A token in the clear, as older versions stored it: protect it now rather than at its next change.
    auto lock = SettingsLock::acquire(folder);
    if (!lock) return std::move(content.settings);
    // Read again under the lock: another process may have saved since the first read, and writing
    // the earlier content would undo its change.
    FileContent fresh = read_settings_file(folder / "settings.json");
    if (fresh.state != FileState::Readable) return {};
    // Edited as a copy, so the settings as read can still be returned if the write fails.
    Settings candidate = fresh.settings;
    // Zero means no token was changed, for instance because another process protected them
    // meanwhile, so no write is needed.
    if (protect_clear_portal_tokens(candidate) == 0) return std::move(fresh.settings);
    auto written = write_settings_file(folder, std::move(candidate));
    return written ? std::move(written.value()) : std::move(fresh.settings);
}

// Replaces the stored object as a whole without merging, so a member absent from the given map
// disappears from the file.
Result<void, std::string> save_settings(const Settings& settings) {
    const fs::path folder = settings_folder();
    auto lock = SettingsLock::acquire(folder);
    if (!lock) return fail(lock.take_error());
    auto written = write_settings_file(folder, settings);
    if (!written) return fail(written.take_error());
    return {};
}

Result<Settings, std::string> update_settings(const std::function<void(Settings&)>& edit) {
    const fs::path folder = settings_folder();
    auto lock = SettingsLock::acquire(folder);
    if (!lock) return fail(lock.take_error());
    // A missing or unreadable file gives an empty map, so the edit must cope with absent members.
    // The save moves an unreadable file aside before writing the result.
    Settings settings = std::move(read_settings_file(folder / "settings.json").settings);
    edit(settings);
    return write_settings_file(folder, std::move(settings));
}

}  // namespace corvane

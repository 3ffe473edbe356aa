/*
 * Encrypts and decrypts small byte strings with a key file private to the user. Protecting loads
 * the key, creating it on first use, and returns one blob holding everything but the key that
 * decryption needs. Unprotecting splits that blob again and releases the text once its tag has
 * been verified. Key creation is arranged so that processes racing for it settle on one file, and
 * a damaged key file is reported instead of replaced. The key is loaded from disk for each call
 * and wiped from its holder afterwards.
 */
#include "settings/user_data_protection.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/random.hpp"

namespace corvane {

namespace {

// These sizes fix the format of the key file and of stored blobs; changing one makes existing data
// unreadable. Nonce and tag add 28 bytes, so 5 bytes of text become a blob of 33.
constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;

using Key = std::array<std::uint8_t, key_size>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
    Key bytes{};
    ~KeyHolder() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::string system_error_text(int error) { return std::strerror(error); }

// HOME is used when it is an absolute path; otherwise the user database decides. A relative path
// would make the key's place depend on the working directory.
std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return std::filesystem::path(home);
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and then leaves the result pointer
    // null, so both are tested. The folder text lies in the local buffer and is copied into the
    // path before returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

// Collects short reads until the size is reached; the end of the file before that is a failure.
bool read_exactly(int fd, std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The key in the file: a regular file of exactly 32 bytes. Missing: errno ENOENT.
bool read_key(const std::filesystem::path& path, Key& key, int& error) {
    // With O_NOFOLLOW a symbolic link at this name fails with ELOOP, not ENOENT, so it is reported
    // and does not lead to a new key.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat info {};
    // The size is checked before reading, so a truncated or longer file is refused and not used in
    // part.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(key_size) &&
              read_exactly(fd, key.data(), key.size());
    // A damaged file gives EINVAL, never ENOENT, because load_or_create_key takes ENOENT as leave
    // to create a key.
    error = ok ? 0 : EINVAL;
    ::close(fd);
    return ok;
}

// Writes a new random key to a private temporary file and links it in place. Linking never
// replaces an existing key, so of two processes creating the key at once both end up using the
// one that was linked first.
Result<void, std::string> create_key(const std::filesystem::path& path) {
    std::error_code ec;
    // Errors here are not examined: if the parent is still missing, the mkdir below fails and
    // reports it. That last folder is made separately to give it mode 0700.
    std::filesystem::create_directories(path.parent_path().parent_path(), ec);
    if (::mkdir(path.parent_path().c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("não foi possível criar a pasta da chave de proteção: " + system_error_text(errno));
    }
    std::string temp = path.string() + ".XXXXXX";
    // mkstemp replaces the X's in place, so temp then holds the real name. The file is a sibling
    // of the key because a hard link cannot cross file systems.
    const int fd = ::mkstemp(temp.data());  // mode 0600
    if (fd < 0) return fail("não foi possível criar a chave de proteção: " + system_error_text(errno));
    KeyHolder key;
    fill_random(key.bytes);
    // Synced before linking, so the final name does not appear before the key bytes are on disk.
    const bool written = write_all(fd, key.bytes.data(), key.bytes.size()) && ::fsync(fd) == 0;
    // Kept because close and unlink may change errno before the message is built.
    const int write_error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return fail("não foi possível gravar a chave de proteção: " + system_error_text(write_error));
    }
    // EEXIST means another process linked its key first, which counts as success; the caller then
    // reads that key.
    const bool linked = ::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    const int link_error = errno;
    ::unlink(temp.c_str());
    if (!linked) return fail("não foi possível gravar a chave de proteção: " + system_error_text(link_error));
    return {};
}

Result<void, std::string> load_or_create_key(Key& key) {
    auto path = user_key_path();
    if (!path) return fail(path.error());
    int error = 0;
    if (read_key(*path, key, error)) return {};
    // A key that exists but cannot be read stops here. Putting a new one in its place would make
    // every blob encrypted under the old one undecryptable.
    if (error != ENOENT) return fail("chave de proteção ilegível: " + system_error_text(error));
    if (auto created = create_key(*path); !created) return created;
    // The key is read back from the file and not taken from create_key, since the file may hold
    // the key of another process that was faster.
    if (read_key(*path, key, error)) return {};
    return fail("chave de proteção ilegível: " + system_error_text(error));
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

}  // namespace

Result<std::filesystem::path, std::string> user_key_path() {
    std::filesystem::path data_home;
    // A relative XDG_DATA_HOME is ignored. With HOME=/home/u and no XDG_DATA_HOME the result is
    // /home/u/.local/share/Corvane-keys/portal-tokens.key.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        data_home = xdg;
    } else if (auto home = home_folder()) {
        data_home = *home / ".local" / "share";
    } else {
        return fail("pasta pessoal desconhecida");
    }
    return data_home / "Corvane-keys" / "portal-tokens.key";
}

Result<std::vector<std::uint8_t>, std::string> protect_user_data(std::span<const std::uint8_t> plain) {
    KeyHolder key;
    if (auto loaded = load_or_create_key(key.bytes); !loaded) return fail(loaded.take_error());

    // For 5 bytes of text, the nonce takes offsets 0 to 11, the ciphertext 12 to 16 and the tag 17
    // to 32. GCM adds no padding, so the ciphertext is as long as the text.
    std::vector<std::uint8_t> blob(nonce_size + plain.size() + tag_size);
    // A fresh nonce for each call: GCM loses its protection when a nonce repeats under the same
    // key. It also makes equal texts give different blobs.
    fill_random(std::span(blob.data(), nonce_size));
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // The order matters: the tag exists once EncryptFinal has run, so it is fetched last.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), blob.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), blob.data() + nonce_size, &length, plain.data(),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), blob.data() + nonce_size + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                            blob.data() + nonce_size + plain.size()) == 1;
    if (!ok) return fail("falha ao cifrar os dados");
    return blob;
}

std::optional<std::vector<std::uint8_t>> unprotect_user_data(std::span<const std::uint8_t> blob) {
    // Keeps the subtraction below from wrapping; 28 bytes is the blob size of an empty text.
    if (blob.size() < nonce_size + tag_size) return std::nullopt;
    auto path = user_key_path();
    if (!path) return std::nullopt;
    KeyHolder key;
    int error = 0;
    // Reads without creating: a new key could not decrypt an existing blob.
    if (!read_key(*path, key.bytes, error)) return std::nullopt;

    const std::size_t text_size = blob.size() - nonce_size - tag_size;
    std::vector<std::uint8_t> plain(text_size);
    std::array<std::uint8_t, tag_size> tag;
    // Copied because the OpenSSL control call takes a pointer to non-const data, while the blob is
    // read-only.
    std::memcpy(tag.data(), blob.data() + nonce_size + text_size, tag_size);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // DecryptUpdate already writes text, but it is unverified until DecryptFinal compares the tag,
    // which therefore has to be set before that call.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), blob.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), plain.data(), &length, blob.data() + nonce_size,
                          static_cast<int>(text_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &length) == 1;
    if (!ok) {
        // Text that failed verification is wiped and not handed out.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace corvane

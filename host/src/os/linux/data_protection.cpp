// Data protection for the current user: XChaCha20-Poly1305 under a per-user
// 256-bit key. The key lives in the user's keyring when one answers at once
// and unlocked, else in a key file that only the user can read.
//
// Which key: every protected form names its key by id, and a key, once made,
// is never replaced, so each value stays readable wherever its key is found.
// New values use the key file's key whenever that file exists (it is there in
// every run), else the keyring's; only when neither exists is a key made, in
// the keyring if it takes it, else in a new key file.

#include "os/data_protection.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "core/thread.hpp"
#include "core/unique_fd.hpp"
#include "os/error_text.hpp"
#include "os/known_folders.hpp"
#include "os/linux/keyring.hpp"
#include "os/file_ops.hpp"

namespace tavelo::os {

namespace {

// Protected form: magic, version, key id, nonce, then the sealed bytes with
// their tag. The first byte never starts UTF-8 text, so no plain value can
// look protected. Magic, version and id are authenticated with the bytes.
constexpr unsigned char kMagic[4] = {0xFF, 'T', 'V', 'P'};
constexpr unsigned char kVersion = 1;
constexpr std::size_t kIdBytes = 8;
constexpr std::size_t kHeaderBytes = sizeof kMagic + 1 + kIdBytes;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

// Key file: its own magic, version, the key.
constexpr unsigned char kKeyFileMagic[4] = {0xFF, 'T', 'V', 'K'};
constexpr std::size_t kKeyFileBytes = sizeof kKeyFileMagic + 1 + kKeyBytes;

constexpr int kKeyringTimeoutMs = 2000;

using KeyId = std::array<unsigned char, kIdBytes>;

struct Key {
  std::array<unsigned char, kKeyBytes> bytes{};
  KeyId id{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

KeyId id_of(const unsigned char* key) {
  static constexpr char kLabel[] = "tavelo protection key id";
  unsigned char hash[crypto_generichash_BYTES_MIN];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(kLabel), sizeof kLabel - 1,
                     key, kKeyBytes);
  KeyId id;
  std::memcpy(id.data(), hash, id.size());
  return id;
}

std::string hex(const KeyId& id) {
  char out[kIdBytes * 2 + 1];
  sodium_bin2hex(out, sizeof out, id.data(), id.size());
  return out;
}

std::unique_ptr<Key> key_from(const unsigned char* bytes) {
  auto k = std::make_unique<Key>();
  std::memcpy(k->bytes.data(), bytes, kKeyBytes);
  k->id = id_of(k->bytes.data());
  return k;
}

std::unique_ptr<Key> new_key() {
  auto k = std::make_unique<Key>();
  crypto_aead_xchacha20poly1305_ietf_keygen(k->bytes.data());
  k->id = id_of(k->bytes.data());
  return k;
}

// What is at the key file's place.
struct KeyFile {
  enum class State { Found, Missing, Unusable } state;
  std::unique_ptr<Key> key;  // when found
  std::string error;         // when unusable
};

class UserProtection final : public DataProtection {
 public:
  explicit UserProtection(const std::string& app_data_dir)
      : app_data_dir_(app_data_dir),
        key_dir_(join_path(app_data_dir, "keys")),
        key_path_(join_path(key_dir_, "user.key")),
        keyring_(kKeyringTimeoutMs) {}

  Result<std::string> protect(std::string_view plain) override {
    if (sodium_init() < 0) return fail(os_error_text(ENOSYS));
    auto key = current_key();
    if (!key) return std::move(key).take_error();
    const Key& k = **key;

    std::string out(kHeaderBytes + kNonceBytes + plain.size() + kTagBytes, '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(p, kMagic, sizeof kMagic);
    p[sizeof kMagic] = kVersion;
    std::memcpy(p + sizeof kMagic + 1, k.id.data(), kIdBytes);
    unsigned char* nonce = p + kHeaderBytes;
    randombytes_buf(nonce, kNonceBytes);
    unsigned long long sealed = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        nonce + kNonceBytes, &sealed, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), p,
        kHeaderBytes, nullptr, nonce, k.bytes.data());
    return out;
  }

  std::optional<std::string> unprotect(std::string_view content) override {
    if (content.size() < kHeaderBytes + kNonceBytes + kTagBytes) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(content.data());
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0 || p[sizeof kMagic] != kVersion) return std::nullopt;
    if (sodium_init() < 0) return std::nullopt;
    KeyId id;
    std::memcpy(id.data(), p + sizeof kMagic + 1, kIdBytes);
    const Key* k = find_key(id);
    if (!k) return std::nullopt;

    const unsigned char* nonce = p + kHeaderBytes;
    const unsigned char* sealed = nonce + kNonceBytes;
    std::size_t sealed_size = content.size() - kHeaderBytes - kNonceBytes;
    std::string plain(sealed_size - kTagBytes, '\0');
    unsigned long long opened = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &opened,
                                                   nullptr, sealed, sealed_size, p, kHeaderBytes, nonce,
                                                   k->bytes.data()) != 0)
      return std::nullopt;
    plain.resize(opened);
    return plain;
  }

 private:
  const Key* remember(std::unique_ptr<Key> key) {
    auto [it, fresh] = keys_.try_emplace(key->id, std::move(key));
    return it->second.get();
  }

  Result<const Key*> current_key() {
    if (current_) return current_;
    // A key file is there in every run, with the keyring or without: its key
    // goes first.
    KeyFile file = read_key_file();
    if (file.state == KeyFile::State::Found) return current_ = remember(std::move(file.key));

    if (auto stored = keyring_.find(std::nullopt)) {
      const Key* lowest = nullptr;  // several only after a race; any of them does
      for (const auto& s : *stored)
        if (const Key* k = from_keyring(s); k && (!lowest || k->id < lowest->id)) lowest = k;
      if (lowest) return current_ = lowest;
      auto made = new_key();
      if (keyring_.store({hex(made->id), std::string(reinterpret_cast<const char*>(made->bytes.data()), kKeyBytes)}))
        return current_ = remember(std::move(made));
    }
    if (file.state == KeyFile::State::Unusable) return fail(file.error);
    auto made = create_key_file();
    if (!made) return std::move(made).take_error();
    return current_ = *made;
  }

  const Key* from_keyring(const keyring::StoredKey& s) {
    if (s.bytes.size() != kKeyBytes) return nullptr;
    auto k = key_from(reinterpret_cast<const unsigned char*>(s.bytes.data()));
    if (hex(k->id) != s.id) return nullptr;
    return remember(std::move(k));
  }

  const Key* find_key(const KeyId& id) {
    if (auto it = keys_.find(id); it != keys_.end()) return it->second.get();
    // Another run may have made the key file since we last looked.
    if (!key_file_found_) {
      KeyFile file = read_key_file();
      if (file.state == KeyFile::State::Found) {
        const Key* k = remember(std::move(file.key));
        if (k->id == id) return k;
      }
    }
    if (!asked_keyring_.insert(id).second) return nullptr;
    if (auto stored = keyring_.find(hex(id)))
      for (const auto& s : *stored)
        if (const Key* k = from_keyring(s); k && k->id == id) return k;
    return nullptr;
  }

  KeyFile read_key_file() {
    OpenedFile file = open_regular_file(key_path_, Links::Refuse);
    switch (file.outcome) {
      case OpenedFile::Ok: break;
      case OpenedFile::Missing: return {KeyFile::State::Missing, nullptr, {}};
      case OpenedFile::NotRegular: return {KeyFile::State::Unusable, nullptr, os_error_text(EPERM)};
      case OpenedFile::Failed: return {KeyFile::State::Unusable, nullptr, std::move(file.error)};
    }
    if (file.owner != ::geteuid()) return {KeyFile::State::Unusable, nullptr, os_error_text(EPERM)};
    if (file.mode & 077) ::fchmod(file.fd.get(), 0600);
    unsigned char buf[kKeyFileBytes + 1];
    auto read = read_up_to(file.fd.get(), buf);
    if (!read) {
      sodium_memzero(buf, sizeof buf);
      return {KeyFile::State::Unusable, nullptr, read.error()};
    }
    std::size_t got = *read;
    bool valid = got == kKeyFileBytes && std::memcmp(buf, kKeyFileMagic, sizeof kKeyFileMagic) == 0 &&
                 buf[sizeof kKeyFileMagic] == kVersion;
    if (!valid) {
      sodium_memzero(buf, sizeof buf);
      return {KeyFile::State::Unusable, nullptr, os_error_text(EBADMSG)};
    }
    auto key = key_from(buf + sizeof kKeyFileMagic + 1);
    sodium_memzero(buf, sizeof buf);
    key_file_found_ = true;
    return {KeyFile::State::Found, std::move(key), {}};
  }

  // A new key file, written whole and put in place only where none is: when
  // another run made one first, that one is used.
  Result<const Key*> create_key_file() {
    if (auto made = create_dir_all(app_data_dir_); !made) return std::move(made).take_error();
    if (::mkdir(key_dir_.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error());
    struct stat st;
    if (::lstat(key_dir_.c_str(), &st) != 0) return fail(last_os_error());
    if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
    if ((st.st_mode & 077) && ::chmod(key_dir_.c_str(), 0700) != 0) return fail(last_os_error());

    auto key = new_key();
    unsigned char buf[kKeyFileBytes];
    std::memcpy(buf, kKeyFileMagic, sizeof kKeyFileMagic);
    buf[sizeof kKeyFileMagic] = kVersion;
    std::memcpy(buf + sizeof kKeyFileMagic + 1, key->bytes.data(), kKeyBytes);

    std::string temp = key_path_ + ".tmp-XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
    if (!fd) return fail(last_os_error());
    auto give_up = [&](std::string text) -> Error {
      sodium_memzero(buf, sizeof buf);
      fd.reset();
      ::unlink(temp.c_str());
      return fail(std::move(text));
    };
    std::size_t put = 0;
    while (put < sizeof buf) {
      ssize_t n = ::write(fd.get(), buf + put, sizeof buf - put);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return give_up(last_os_error());
      put += std::size_t(n);
    }
    if (::fsync(fd.get()) != 0) return give_up(last_os_error());
    if (fd.reset() != 0) return give_up(last_os_error());
    sodium_memzero(buf, sizeof buf);
    // Never over an existing key file: renameat2 refuses, link is the way on
    // file systems without it.
    int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, key_path_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      rc = ::link(temp.c_str(), key_path_.c_str());
      int err = errno;
      ::unlink(temp.c_str());
      errno = err;
    }
    if (rc != 0) {
      int err = errno;
      ::unlink(temp.c_str());
      if (err != EEXIST) return fail(os_error_text(err));
      KeyFile theirs = read_key_file();
      if (theirs.state != KeyFile::State::Found)
        return fail(theirs.state == KeyFile::State::Unusable ? theirs.error : os_error_text(ENOENT));
      return remember(std::move(theirs.key));
    }
    if (UniqueFd dir(::open(key_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
    key_file_found_ = true;
    return remember(std::move(key));
  }

  std::string app_data_dir_, key_dir_, key_path_;
  std::map<KeyId, std::unique_ptr<Key>> keys_;  // every key met in this run
  const Key* current_ = nullptr;                // the one new values get
  bool key_file_found_ = false;
  std::set<KeyId> asked_keyring_;
  keyring::Keyring keyring_;
};

}  // namespace

void stop_waiting_on_key_services() { keyring::stop_waiting(); }

std::unique_ptr<DataProtection> open_user_data_protection(const std::string& app_data_dir) {
  return std::make_unique<UserProtection>(app_data_dir);
}

DataProtection& user_data_protection(const std::string& app_data_dir) {
  static std::mutex lock;
  std::lock_guard hold(lock);
  static std::map<std::string, std::unique_ptr<DataProtection>> made;
  auto& slot = made[app_data_dir];
  if (!slot) slot = open_user_data_protection(app_data_dir);
  return *slot;
}

}  // namespace tavelo::os

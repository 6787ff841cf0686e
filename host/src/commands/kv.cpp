#include "commands/kv.hpp"

#include "commands/kv_store.hpp"
#include "core/thread.hpp"
#include "os/data_protection.hpp"
#include "os/known_folders.hpp"
#include "os/file_ops.hpp"

namespace tavelo::commands {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) extra = 1;
    else if (c == 0xE0) extra = 2, lo = 0xA0;
    else if (c == 0xED) extra = 2, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) extra = 2;
    else if (c == 0xF0) extra = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) extra = 3;
    else if (c == 0xF4) extra = 3, hi = 0x8F;
    else return false;
    if (std::size_t(end - p) <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= extra; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace

std::string filter_key(std::string_view key) {
  // Bytes of multi-byte characters are all >= 0x80, so none is kept.
  std::string out;
  for (char c : key)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') out += c;
  return out;
}

Result<std::string> kv_path(const std::optional<std::string>& app_data_dir, std::string_view key) {
  std::string name = filter_key(key) + ".json";
  if (!app_data_dir) return fail("unknown path");
  std::string folder = os::join_path(*app_data_dir, "kv");
  if (auto made = os::create_dir_all(folder); !made) return std::move(made).take_error();
  return os::join_path(folder, name);
}

std::optional<std::string> kv_read(const std::optional<std::string>& app_data_dir, std::string_view key) {
  auto path = kv_path(app_data_dir, key);
  if (!path) return std::nullopt;
  // Anything but a regular file (a pipe or device put there) reads as absent.
  auto content = os::read_regular_file(*path, os::kNoCap);
  if (content.outcome != os::BoundedRead::Ok) return std::nullopt;
  // What the protection refuses was stored plain.
  auto opened = os::user_data_protection(*app_data_dir).unprotect(content.bytes);
  std::string bytes = opened ? std::move(*opened) : std::move(content.bytes);
  if (!valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

Result<void> kv_write(const std::optional<std::string>& app_data_dir, std::string_view key,
                      std::string_view value) {
  auto path = kv_path(app_data_dir, key);
  if (!path) return std::move(path).take_error();
  // A value that could not be deleted would come back at the next read: say
  // so rather than answer as if it had gone.
  if (value.empty()) return os::remove_file_if_present(*path);
  auto sealed = os::user_data_protection(*app_data_dir).protect(value);
  if (!sealed) return std::move(sealed).take_error();
  return os::replace_file_durably(*path, *sealed);
}

std::optional<std::string> kv_read(const shell::App& app, std::string_view key) {
  return kv_read(app.app_data_dir(), key);
}

Result<void> kv_write(const shell::App& app, std::string_view key, std::string_view value) {
  return kv_write(app.app_data_dir(), key, value);
}

void kv_get(shell::App& app, std::string key, Answered done) {
  TAVELO_ASSERT_MAIN_THREAD();
  app.state<KvStore>().read(app, std::move(key), [done = std::move(done)](std::optional<std::string> value) {
    done(value ? nlohmann::json(std::move(*value)) : nlohmann::json(nullptr));
  });
}

void kv_set(shell::App& app, std::string key, std::string value, Answered done) {
  TAVELO_ASSERT_MAIN_THREAD();
  app.state<KvStore>().write(app, std::move(key), std::move(value), [done = std::move(done)](Result<void> wrote) {
    if (!wrote) return done(std::move(wrote).take_error());
    done(nlohmann::json(nullptr));
  });
}

}  // namespace tavelo::commands

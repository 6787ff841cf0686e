#include "commands/file_saving.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "commands/save_dir.hpp"
#include "commands/text.hpp"
#include "os/file_ops.hpp"
#include "os/known_folders.hpp"

namespace tavelo::commands {

using nlohmann::json;

namespace {

constexpr std::string_view kFallbackName = "ملف";

bool is_forbidden(char32_t c) {
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

}  // namespace

std::string clean_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const Utf8Step step = utf8_step(name);
    if (step.valid && is_forbidden(step.value))
      out += '_';
    else
      out.append(name.substr(0, step.length));
    name.remove_prefix(step.length);
  }
  // Blank only after cleaning: tabs and line feeds have become "_" by now.
  if (is_blank(out)) return std::string(kFallbackName);
  return out;
}

std::string numbered_name(std::string_view name, std::uint64_t n) {
  // No extension for names without a dot, with only a leading dot, or "..".
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") dot = name.size();
  std::string out(name.substr(0, dot));
  out += " (" + std::to_string(n) + ")";
  out += name.substr(dot);
  return out;
}

std::optional<std::uint32_t> parse_file_id(const std::string* header) {
  if (!header) return std::nullopt;
  std::string_view v = *header;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool leaves_descriptor_reserve(const os::DescriptorUse& use) {
  const std::uint64_t reserve = std::max<std::uint64_t>(128, use.limit / 8);
  return use.open + 1 + reserve <= use.limit;
}

Result<json> fs_open(Files& files, const std::string& name, const std::optional<std::string>& dir) {
  // Out of descriptors, GLib aborts the whole program; the page's files stop
  // well before that.
  if (auto use = os::descriptor_use(); use && !leaves_descriptor_reserve(*use))
    return fail(os::too_many_open_files());
  const std::string clean = clean_file_name(name);
  auto folder = save_dir(dir);
  if (!folder) return std::move(folder).take_error();

  // A path checked as free can still be taken before the create (another
  // program, or a dangling link): the create never opens an existing entry,
  // so such a clash moves on to the next name instead of truncating a file.
  std::string path = os::join_path(*folder, clean);
  UniqueFd file;
  for (std::uint64_t n = 1;; ++n) {
    if (!os::path_exists(path)) {
      auto created = os::create_new_file(path);
      if (!created) return std::move(created).take_error();
      if (*created) {
        file = std::move(**created);
        break;
      }
    }
    path = os::join_path(*folder, numbered_name(clean, n));
  }

  std::lock_guard id_lock(files.next_id_lock);
  // Ids are never reused in a run: once the last one is handed out, opening
  // fails, so 0 never names a file and no id names two.
  if (files.next_id == std::numeric_limits<std::uint32_t>::max()) {
    file.reset();
    os::remove_file(path);
    return fail("no file id left in this run");
  }
  const std::uint32_t id = ++files.next_id;
  {
    std::lock_guard entries_lock(files.entries_lock);
    files.entries.emplace(id, OpenFile{std::move(file), path});
  }
  return json::array({id, utf8_lossy(path)});
}

namespace {

using Turn = std::function<void(std::function<void()>)>;

void run_turn(Files& files, std::uint32_t id, Turn turn) {
  turn([&files, id] {
    auto it = files.turns.find(id);
    if (it == files.turns.end()) return;
    if (it->second.empty()) {
      files.turns.erase(it);
      return;
    }
    Turn next = std::move(it->second.front());
    it->second.pop_front();
    run_turn(files, id, std::move(next));
  });
}

// Runs `turn` once the file's earlier calls are done; it calls its argument
// when it is done itself.
void in_turn(Files& files, std::uint32_t id, Turn turn) {
  auto [it, idle] = files.turns.try_emplace(id);
  if (!idle) return it->second.push_back(std::move(turn));
  run_turn(files, id, std::move(turn));
}

// The open file's descriptor, or -1 once it is closed. It stays open for the
// caller's turn: a close waits for its turn too.
int open_fd(Files& files, std::uint32_t id) {
  std::lock_guard lock(files.entries_lock);
  auto it = files.entries.find(id);
  return it == files.entries.end() ? -1 : it->second.file.get();
}

Result<void> write_all(int fd, std::span<const std::uint8_t> rest) {
  while (!rest.empty()) {
    auto wrote = os::write_some(fd, rest);
    if (!wrote) return std::move(wrote).take_error();
    if (*wrote == 0) return fail("failed to write whole buffer");
    rest = rest.subspan(*wrote);
  }
  return {};
}

// Each piece of the body goes into the file as it arrives; none is kept.
class FileSink final : public shell::BodySink {
 public:
  FileSink(int fd, std::function<void(Result<void>)> done)
      : fd_(fd), piece_(new std::uint8_t[shell::kBodyPiece]), done_(std::move(done)) {}
  std::span<std::uint8_t> space() override { return {piece_.get(), shell::kBodyPiece}; }
  Result<void> took(std::size_t n) override { return write_all(fd_, {piece_.get(), n}); }
  void end(Result<void> outcome) override {
    piece_.reset();
    std::exchange(done_, nullptr)(std::move(outcome));
  }

 private:
  int fd_;
  std::unique_ptr<std::uint8_t[]> piece_;
  std::function<void(Result<void>)> done_;
};

}  // namespace

void fs_write(Files& files, const shell::Headers& headers, const shell::Payload& payload,
              shell::BodyPtr stream, Answered done) {
  const auto id = parse_file_id(headers.find("x-id"));
  if (!id) return done(fail("no id"));
  const auto* body = std::get_if<shell::RawBody>(&payload);
  if (!body) return done(fail("no data"));
  in_turn(files, *id, [&files, id = *id, bytes = *body, stream = std::move(stream),
                       done = std::move(done)](std::function<void()> next) mutable {
    auto finish = [done = std::move(done), next = std::move(next)](Result<void> outcome) {
      if (outcome) done(json(nullptr));
      else done(std::move(outcome).take_error());
      next();
    };
    int fd = open_fd(files, id);
    // Refused before any of the body is read.
    if (fd < 0) return finish(fail("closed"));
    if (!stream) return finish(write_all(fd, bytes.bytes));
    shell::pump_body(std::move(stream), std::make_shared<FileSink>(fd, std::move(finish)));
  });
}

void fs_close(Files& files, std::uint32_t id, bool keep, Answered done) {
  in_turn(files, id, [&files, id, keep, done = std::move(done)](std::function<void()> next) {
    {
      std::lock_guard lock(files.entries_lock);
      auto node = files.entries.extract(id);
      if (!node.empty()) {
        node.mapped().file.reset();
        if (!keep) os::remove_file(node.mapped().path);
      }
    }
    done(json(nullptr));
    next();
  });
}

Result<json> default_dir() {
  auto folder = save_dir(std::nullopt);
  if (!folder) return std::move(folder).take_error();
  return json(utf8_lossy(*folder));
}

}  // namespace tavelo::commands

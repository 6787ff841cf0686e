#include "shell/drop_inbox.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/thread.hpp"
#include "os/file_ops.hpp"

namespace tavelo::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::int64_t unix_ms(fs::file_time_type t) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(file_clock::to_sys(t).time_since_epoch()).count();
}

// The whole file, when it is still a regular file of at most `cap` bytes.
Result<std::string> read_capped(const std::string& path, std::uint64_t cap) {
  auto r = os::read_regular_file(path, cap);
  switch (r.outcome) {
    case os::BoundedRead::Ok: return std::move(r.bytes);
    case os::BoundedRead::Missing:
    case os::BoundedRead::NotRegular: return fail("is no longer a file");
    case os::BoundedRead::TooLarge: return fail("grew past the size limit");
    case os::BoundedRead::Failed: break;
  }
  return fail("cannot be read");
}

BridgeReply refuse(std::string_view text) { return {false, json_text(text)}; }

}  // namespace

void DropInbox::forget_expired() {
  auto now = now_();
  if (pending_ && now >= pending_->deadline) pending_.reset();
  std::erase_if(claimed_, [&](const Drop& d) {
    return now >= d.deadline || std::all_of(d.files.begin(), d.files.end(), [](const File& f) { return f.taken; });
  });
}

std::size_t DropInbox::offer(const std::vector<DroppedPath>& paths) {
  TAVELO_ASSERT_MAIN_THREAD();
  pending_.reset();
  Drop drop;
  std::uint64_t total = 0;
  for (const auto& p : paths) {
    if (drop.files.size() == kMaxFiles) break;
    std::error_code ec;
    if (p.path.empty() || p.path.front() != '/' || !fs::is_regular_file(fs::status(p.path, ec))) continue;
    std::uint64_t size = fs::file_size(p.path, ec);
    if (ec || size > kMaxFileSize || size > kMaxDropSize - total) continue;
    auto modified = fs::last_write_time(p.path, ec);
    File f;
    f.path = p.path;
    f.name = fs::path(p.path).filename().string();
    f.type = p.type;
    f.size = size;
    f.modified_ms = ec ? 0 : unix_ms(modified);
    total += size;
    drop.files.push_back(std::move(f));
  }
  if (drop.files.empty()) return 0;
  drop.token = make_call_key();
  drop.deadline = now_() + kClaimWithin;
  pending_ = std::move(drop);
  return pending_->files.size();
}

json DropInbox::claim() {
  TAVELO_ASSERT_MAIN_THREAD();
  forget_expired();
  if (!pending_) return nullptr;
  Drop drop = std::move(*pending_);
  pending_.reset();
  json files = json::array();
  for (const auto& f : drop.files)
    files.push_back({{"name", f.name}, {"type", f.type}, {"size", f.size}, {"lastModified", f.modified_ms}});
  json answer = {{"token", drop.token}, {"files", std::move(files)}};
  drop.deadline = now_() + kFetchWithin;
  if (claimed_.size() == kMaxClaimed) claimed_.erase(claimed_.begin());
  claimed_.push_back(std::move(drop));
  return answer;
}

Result<std::string> DropInbox::take(std::string_view token, std::uint64_t index) {
  TAVELO_ASSERT_MAIN_THREAD();
  forget_expired();
  // One text for every miss: a wrong token, index or a second fetch alike.
  auto it = std::find_if(claimed_.begin(), claimed_.end(), [&](const Drop& d) { return same_secret(d.token, token); });
  if (it == claimed_.end() || index >= it->files.size() || it->files[index].taken)
    return fail("no such dropped file");
  File& f = it->files[index];
  f.taken = true;
  auto bytes = read_capped(f.path, kMaxFileSize);
  // Taken now: forget_expired() below may drop the whole drop, and `f` with it.
  std::string name = f.name;
  // The next fetch may start this long after this one ended.
  it->deadline = now_() + kFetchWithin;
  forget_expired();
  if (!bytes) return fail("the dropped file " + name + " " + bytes.error());
  return bytes;
}

BridgeReply drop_call(DropInbox* inbox, std::string_view op, const Payload& payload) {
  if (op == "files") {
    json answer = inbox ? inbox->claim() : json(nullptr);
    return {true, answer.dump(-1, ' ', false, json::error_handler_t::replace)};
  }
  if (op != "file") return refuse("drop." + std::string(op) + " not allowed");
  const json* args = std::get_if<json>(&payload);
  auto member = [&](const char* key) -> const json* {
    if (!args || !args->is_object()) return nullptr;
    auto it = args->find(key);
    return it == args->end() ? nullptr : &*it;
  };
  const json* token = member("token");
  const json* index = member("index");
  bool whole = index && (index->is_number_unsigned() ||
                         (index->is_number_integer() && index->get<std::int64_t>() >= 0));
  if (!token || !token->is_string() || !whole)
    return refuse("invalid args for drop.file: expected a text `token` and a whole number `index`");
  if (!inbox) return refuse("no such dropped file");
  auto bytes = inbox->take(token->get_ref<const std::string&>(), index->get<std::uint64_t>());
  if (!bytes) return refuse(bytes.error());
  return {true, std::move(*bytes), "application/octet-stream"};
}

}  // namespace tavelo::shell

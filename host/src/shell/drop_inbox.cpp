#include "shell/drop_inbox.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/thread.hpp"
#include "shell/bridge.hpp"

namespace tavelo::shell {

namespace fs = std::filesystem;

namespace {

// Regular files and folders reach the page; a pipe or device would block
// whoever reads it, and a dangling name has nothing to give.
bool counts(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && (fs::is_regular_file(status) || fs::is_directory(status));
}

}  // namespace

bool DropInbox::carries_files(const std::vector<std::string>& paths) const {
  return std::any_of(paths.begin(), paths.end(), counts);
}

std::size_t DropInbox::offer(const std::vector<std::string>& paths) {
  TAVELO_ASSERT_MAIN_THREAD();
  pending_.reset();
  Drop drop;
  std::copy_if(paths.begin(), paths.end(), std::back_inserter(drop.paths), counts);
  if (drop.paths.empty()) return 0;
  drop.token = make_call_key();
  drop.deadline = now_() + kChooseWithin;
  pending_ = std::move(drop);
  return pending_->paths.size();
}

std::string DropInbox::chooser_type() const {
  return pending_ ? std::string(kChooserType) + pending_->token : std::string();
}

DropInbox::Choice DropInbox::choose(const std::vector<std::string>& types) {
  TAVELO_ASSERT_MAIN_THREAD();
  auto ours = std::find_if(types.begin(), types.end(),
                           [](const std::string& t) { return t.rfind(kChooserType, 0) == 0; });
  if (ours == types.end()) return {};
  std::string_view token = std::string_view(*ours).substr(kChooserType.size());
  if (!pending_ || now_() >= pending_->deadline || !same_secret(pending_->token, token)) {
    // A stale or guessed token: no dialog opens for the script's chooser.
    return {Choice::Cancel, {}};
  }
  Choice choice{Choice::Select, std::move(pending_->paths)};
  pending_.reset();
  return choice;
}

}  // namespace tavelo::shell

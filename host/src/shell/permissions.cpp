#include "shell/permissions.hpp"

#include <array>
#include <utility>

#include "core/thread.hpp"
#include "shell/origins.hpp"

namespace tavelo::shell {

namespace {

struct Wording {
  Capability what;
  std::string_view arabic;   // follows "ب" ("to"), as a verbal noun
  std::string_view english;  // follows "to"
};

constexpr std::array<Wording, 6> kWordings{{
    {Capability::Camera, "استخدام الكاميرا", "use your camera"},
    {Capability::Microphone, "استخدام الميكروفون", "use your microphone"},
    {Capability::Location, "معرفة موقعك", "know your location"},
    {Capability::Notifications, "إظهار الإشعارات", "show notifications"},
    {Capability::ClipboardRead, "قراءة الحافظة", "read the clipboard"},
    {Capability::DeviceInfo, "معرفة الكاميرات والميكروفونات الموصولة",
     "see which cameras and microphones are connected"},
}};

}  // namespace

PromptText prompt_text(Capabilities wanted, std::string_view name, std::string_view english_name) {
  std::string arabic, english;
  for (const auto& w : kWordings) {
    if (!wanted.has(w.what)) continue;
    if (!arabic.empty()) {
      arabic += " و";
      english += " and ";
    }
    arabic += w.arabic;
    english += w.english;
  }
  PromptText t;
  t.question = "هل تسمح ل" + std::string(name) + " ب" + arabic + "؟";
  t.secondary = "Allow " + std::string(english_name) + " to " + english + "?";
  t.allow = "السماح";
  t.block = "حظر";
  return t;
}

PermissionBroker::~PermissionBroker() {
  *alive_ = false;
  refuse_all();
  if (auto asking = std::exchange(asking_, std::nullopt)) asking->answer(false);
}

std::optional<bool> PermissionBroker::remembered(Capabilities wanted) const {
  bool all_allowed = true;
  for (const auto& w : kWordings) {
    if (!wanted.has(w.what)) continue;
    if (blocked_.has(w.what)) return false;
    if (!allowed_.has(w.what)) all_allowed = false;
  }
  if (all_allowed) return true;
  return std::nullopt;
}

void PermissionBroker::request(std::string_view origin, Capabilities wanted, std::function<void(bool)> answer) {
  TAVELO_ASSERT_MAIN_THREAD();
  // Nothing is granted to pages from anywhere else, and they never get to
  // put a question to the user.
  if (!is_local_origin(origin) || wanted.empty()) return answer(false);
  if (auto known = remembered(wanted)) return answer(*known);
  if (waiting_.size() >= kMaxWaiting) return answer(false);
  waiting_.push_back({wanted, std::move(answer)});
  pump();
}

PermissionState PermissionBroker::state(std::string_view origin, Capabilities wanted) const {
  if (!is_local_origin(origin) || wanted.empty()) return PermissionState::Denied;
  auto known = remembered(wanted);
  if (!known) return PermissionState::Prompt;
  return *known ? PermissionState::Granted : PermissionState::Denied;
}

void PermissionBroker::surface_ready() { pump(); }

void PermissionBroker::refuse_all() {
  auto waiting = std::exchange(waiting_, {});
  for (auto& w : waiting) w.answer(false);
}

void PermissionBroker::pump() {
  // An answer can arrive inside prompt() or inside an answer callback; one
  // loop does the work.
  if (pumping_) return;
  pumping_ = true;
  while (!asking_ && !waiting_.empty()) {
    // Answered already by what the user said to an earlier prompt.
    if (auto known = remembered(waiting_.front().wanted)) {
      auto w = std::move(waiting_.front());
      waiting_.pop_front();
      w.answer(*known);
      continue;
    }
    // A hidden or minimised window cannot show the question; it waits for
    // the window to come back.
    if (!surface_.can_prompt()) break;
    asking_ = std::move(waiting_.front());
    waiting_.pop_front();
    Capabilities wanted = asking_->wanted;
    std::weak_ptr<bool> alive = alive_;
    surface_.prompt(prompt_text(wanted, name_, english_name_), [this, alive, wanted](bool allowed) {
      if (alive.expired() || !asking_) return;
      if (allowed) {
        allowed_ = allowed_ | wanted;
      } else {
        // Only what was not allowed before becomes blocked.
        Capabilities newly;
        for (const auto& w : kWordings)
          if (wanted.has(w.what) && !allowed_.has(w.what)) newly = newly | w.what;
        blocked_ = blocked_ | newly;
      }
      auto asked = std::exchange(asking_, std::nullopt);
      asked->answer(allowed);
      pump();
    });
  }
  pumping_ = false;
}

}  // namespace tavelo::shell

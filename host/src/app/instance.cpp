#include "app/instance.hpp"

#include <chrono>

namespace tavelo::app {

namespace {
// Long enough for a running instance that is itself still starting up.
constexpr std::chrono::seconds kAnswerBound{10};
}  // namespace

StartClaim claim_start(const std::optional<std::string>& app_data_dir) {
  if (!app_data_dir) return {};
  // A few rounds: an instance can end between our lock attempt and our ask.
  for (int round = 0; round < 3; ++round) {
    auto claim = os::PrimaryInstance::claim(*app_data_dir);
    if (!claim) return {nullptr, std::nullopt, "no guard against a second instance: " + claim.error()};
    if (*claim) return {std::move(**claim), std::nullopt, {}};
    switch (os::ask_primary_to_show(*app_data_dir, kAnswerBound)) {
      case os::AskOutcome::Shown:
        return {nullptr, 0, {}};
      case os::AskOutcome::NoAnswer:
        // Never taken over while it holds the lock: it may yet write.
        return {nullptr, 101, "another instance runs on " + *app_data_dir + " and does not answer"};
      case os::AskOutcome::Gone:
        break;
    }
  }
  return {nullptr, 101, "another instance keeps starting and ending on " + *app_data_dir};
}

}  // namespace tavelo::app

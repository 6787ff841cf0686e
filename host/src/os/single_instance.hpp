#pragma once
// One running instance per application-data folder: a lock held for the
// process's life, and a local socket on which later starts ask it to come
// forward. The lock goes with the process, however it ends.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tavelo::os {

class PrimaryInstance {
 public:
  virtual ~PrimaryInstance() = default;
  // Takes the folder's lock without waiting (creating the folder when
  // missing) and listens for later starts; nothing, and no error, while
  // another process holds the lock.
  static Result<std::optional<std::unique_ptr<PrimaryInstance>>> claim(const std::string& folder);
  // From now on each later start's request calls `show` on the main loop,
  // which never waits on the asker. Peers of another user are refused.
  virtual void serve(std::function<void()> show) = 0;
};

enum class AskOutcome {
  Shown,     // the running instance brought its window forward
  NoAnswer,  // it holds the lock but did not answer in time
  Gone,      // the lock is free: no instance runs any more
};
// Asks the instance holding the folder's lock to bring its window forward,
// waiting at most `bound` for its answer.
AskOutcome ask_primary_to_show(const std::string& folder, std::chrono::milliseconds bound);

}  // namespace tavelo::os

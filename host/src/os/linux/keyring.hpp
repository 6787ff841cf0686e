#pragma once
// The user's keyring (the Secret Service) as a home for protection keys.
// Every exchange is bounded by a short time-out and never shows a prompt: a
// keyring that is locked, has no default collection, asks for a prompt or is
// slow counts as not there. An exchange waits on the thread that asks; a
// Keyring is used by one thread at a time.

#include <optional>
#include <string>
#include <vector>

namespace tavelo::os::keyring {

struct StoredKey {
  std::string id;     // lower-case hex, as the value files name it
  std::string bytes;  // the raw key
};

// Ends the exchange in progress, if any, and lets no new one start: every
// keyring of this run then counts as not there. Any thread.
void stop_waiting();

class Keyring {
 public:
  explicit Keyring(int timeout_ms) : timeout_ms_(timeout_ms) {}

  // Our keys among the keyring's unlocked items, only the one with `id` when
  // given. Nothing when the keyring cannot be reached; after one such
  // failure it is not asked again in this run.
  std::optional<std::vector<StoredKey>> find(const std::optional<std::string>& id);

  // Adds the key as an item of the default collection, when that collection
  // exists and is unlocked. Never replaces another key: items differ by id.
  bool store(const StoredKey& key);

 private:
  int timeout_ms_;
  bool gone_ = false;
};

}  // namespace tavelo::os::keyring

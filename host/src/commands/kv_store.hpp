#pragma once
// The key-value store's own thread. Reading or writing a value may need the
// user's key from a service of the desktop that is slow to answer (within a
// bound), so every read and write runs there, one at a time, in the order
// asked; each answer comes back on the main loop in that same order. Calls
// of other commands are not held by it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/result.hpp"
#include "shell/app.hpp"

namespace tavelo::commands {

class KvStore {
 public:
  KvStore() = default;
  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;
  // Stops waiting on the desktop's services, finishes what was asked (no
  // write is dropped), and ends the thread. Answers not yet delivered are
  // left to a main loop that no longer runs.
  ~KvStore();

  // Main loop only; `done` runs on the main loop.
  void read(shell::App& app, std::string key, std::function<void(std::optional<std::string>)> done);
  void write(shell::App& app, std::string key, std::string value, std::function<void(Result<void>)> done);
  // A write whose value the main loop decides in its turn: `decide` runs on
  // the main loop once every operation asked for before has answered, and
  // what it gives is written in this operation's place in the order. When
  // it fails, its text is the answer and nothing is written.
  void write_decided(shell::App& app, std::string key, std::function<Result<std::string>()> decide,
                     std::function<void(Result<void>)> done);

 private:
  // Runs on the store's thread; gives back what then runs on the main loop.
  using Job = std::function<std::function<void()>()>;
  void enqueue(shell::App& app, Job job);
  void work();

  struct Queued {
    shell::App* app;
    Job job;
  };
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // started with the first operation
};

}  // namespace tavelo::commands

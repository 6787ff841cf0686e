#include "commands/kv_store.hpp"

#include <utility>

#include "commands/kv.hpp"
#include "core/thread.hpp"
#include "os/data_protection.hpp"

namespace tavelo::commands {

KvStore::~KvStore() {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  // A key that only a wedged keyring could give is not waited for now; the
  // values still go to their files, under the key file's key.
  os::stop_waiting_on_key_services();
  wake_.notify_all();
  thread_.join();
}

void KvStore::read(shell::App& app, std::string key, std::function<void(std::optional<std::string>)> done) {
  auto dir = app.app_data_dir();
  enqueue(app, [dir = std::move(dir), key = std::move(key), done = std::move(done)]() mutable {
    auto value = kv_read(dir, key);
    return std::function<void()>([done = std::move(done), value = std::move(value)]() mutable {
      done(std::move(value));
    });
  });
}

void KvStore::write(shell::App& app, std::string key, std::string value, std::function<void(Result<void>)> done) {
  auto dir = app.app_data_dir();
  enqueue(app, [dir = std::move(dir), key = std::move(key), value = std::move(value),
                done = std::move(done)]() mutable {
    auto wrote = kv_write(dir, key, value);
    return std::function<void()>([done = std::move(done), wrote = std::move(wrote)]() mutable {
      done(std::move(wrote));
    });
  });
}

void KvStore::write_decided(shell::App& app, std::string key, std::function<Result<std::string>()> decide,
                            std::function<void(Result<void>)> done) {
  auto dir = app.app_data_dir();
  enqueue(app, [this, &app, dir = std::move(dir), key = std::move(key), decide = std::move(decide),
                done = std::move(done)]() mutable -> std::function<void()> {
    // Posted behind every earlier answer, so it runs after them.
    auto decided = std::make_shared<std::optional<Result<std::string>>>();
    app.post([this, decided, decide = std::move(decide)] {
      auto value = decide();
      std::lock_guard lock(mutex_);
      decided->emplace(std::move(value));
      wake_.notify_all();
    });
    {
      std::unique_lock lock(mutex_);
      // A main loop that has stopped decides nothing, and nothing is written.
      wake_.wait(lock, [&] { return decided->has_value() || stopping_; });
      if (!decided->has_value()) return [] {};
    }
    Result<void> wrote;
    if (**decided)
      wrote = kv_write(dir, key, ***decided);
    else
      wrote = std::move(**decided).take_error();
    return [done = std::move(done), wrote = std::move(wrote)]() mutable { done(std::move(wrote)); };
  });
}

void KvStore::enqueue(shell::App& app, Job job) {
  TAVELO_ASSERT_MAIN_THREAD();
  std::lock_guard lock(mutex_);
  jobs_.push_back({&app, std::move(job)});
  if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
  wake_.notify_one();
}

void KvStore::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing left to do
    Queued next = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    auto answer = next.job();
    // Posted in the order the jobs ran, which is the order they were asked.
    next.app->post(std::move(answer));
    lock.lock();
  }
}

}  // namespace tavelo::commands

#include "shell/location_feed.hpp"

#include <utility>

#include "core/thread.hpp"

namespace tavelo::shell {

void LocationFeed::start(bool high_accuracy) {
  TAVELO_ASSERT_MAIN_THREAD();
  if (running_) return;
  running_ = true;
  fixed_ = told_ = false;
  std::uint64_t run = ++run_;
  sink_.arm_bound(kFirstFixBound);
  service_.start(high_accuracy, [this, run](Result<os::Position> r) { on_update(run, std::move(r)); });
}

void LocationFeed::stop() {
  if (!running_) return;
  running_ = false;
  ++run_;
  sink_.disarm_bound();
  service_.stop();
}

void LocationFeed::bound_elapsed() {
  if (!running_ || fixed_ || told_) return;
  told_ = true;
  sink_.failed(kUnavailable);
}

void LocationFeed::on_update(std::uint64_t run, Result<os::Position> r) {
  if (!running_ || run != run_) return;
  if (r) {
    fixed_ = true;
    sink_.disarm_bound();
    sink_.position(*r);
    return;
  }
  // The service is gone or refused: nothing more comes from this run. The
  // engine still ends the run with stop().
  ++run_;
  sink_.disarm_bound();
  service_.stop();
  if (!told_) sink_.failed(kUnavailable);
  told_ = true;
}

}  // namespace tavelo::shell

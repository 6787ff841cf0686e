#pragma once
// Asynchronous jobs of one kind, one at a time in the order they were added:
// a job gets `next`, to call once it is done, and the following one starts
// then. Single-threaded: add and next on the one thread that owns it, which
// outlives every job.

#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace tavelo {

class SerialJobs {
 public:
  using Job = std::function<void(std::function<void()> next)>;

  void add(Job job) {
    jobs_.push_back(std::move(job));
    if (!running_) run_next();
  }

 private:
  struct Step {
    bool returned = false;  // the job has returned to us
    bool finished = false;  // it has called next
  };

  void run_next() {
    while (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      running_ = true;
      auto step = std::make_shared<Step>();
      job([this, step] {
        if (step->finished) return;
        step->finished = true;
        // A job done before it returned lets the loop below go on, rather
        // than nest a call for each such job.
        if (step->returned) run_next();
      });
      step->returned = true;
      if (!step->finished) return;  // it calls next later
    }
    running_ = false;
  }

  std::deque<Job> jobs_;
  bool running_ = false;
};

}  // namespace tavelo

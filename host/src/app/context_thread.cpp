/*
 * Runs a context factory on a fresh thread with a kContextStackSize stack, blocks until it ends,
 * and sorts the result into an outcome.
 */
#include "app/context_thread.hpp"

#include <pthread.h>

#include <cstdio>

#include "os/error_text.hpp"

namespace tavelo::app {

namespace {
struct Job {
  Result<shell::Context> (*make)();
  std::optional<Result<shell::Context>> result;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->result.emplace(job->make());
  if (!*job->result)
    std::fprintf(stderr, "thread 'app-context' failed: %s\n", job->result->error().c_str());
  return nullptr;
}
}  // namespace

ContextOutcome create_context_on_thread(Result<shell::Context> (*make)()) {
  // The job lives on this frame; that holds because the thread is joined before the function
  // returns.
  Job job{make, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A failed stack-size setting skips thread creation and is reported as ThreadFailed with its own
  // error text.
  int rc = pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return {ContextOutcome::ThreadFailed, std::nullopt, os::os_error_text(rc)};
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result)
    return {ContextOutcome::ContextFailed, std::nullopt, job.result ? job.result->error() : "no result"};
  return {ContextOutcome::Ok, job.result->value(), {}};
}

}  // namespace tavelo::app

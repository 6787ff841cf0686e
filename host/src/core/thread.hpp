#pragma once
// Thread affinity: the event loop's thread is recorded once at start-up and
// everything marked "main loop" checks it.

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tavelo {

void mark_main_thread();
bool on_main_thread();

}  // namespace tavelo

#define TAVELO_ASSERT_MAIN_THREAD()                                               \
  do {                                                                            \
    if (!::tavelo::on_main_thread()) {                                            \
      std::fprintf(stderr, "%s:%d: called off the main loop\n", __FILE__, __LINE__); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

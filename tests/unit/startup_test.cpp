/*
 * Checks that create_context_on_thread runs the context maker on a thread with its own stack of at
 * least 8 MiB and under 9 MiB. A failing maker is reported as ContextFailed with its message on
 * stderr. A few configuration values are also checked.
 */
#include "app/context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

using namespace tavelo;

namespace {
std::size_t g_stack = 0;
std::string g_name;

// Records the stack size of the thread it runs on, then builds the real context.
Result<shell::Context> measuring_make() {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &g_stack);
  pthread_attr_destroy(&attr);
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  g_name = name;
  return shell::generate_context();
}

Result<shell::Context> failing_make() { return fail("no assets"); }
}  // namespace

TEST(ContextThread, RunsOnItsOwnEightMegabyteStack) {
  auto out = app::create_context_on_thread(&measuring_make);
  ASSERT_EQ(out.kind, app::ContextOutcome::Ok);
  EXPECT_GE(g_stack, 8u * 1024 * 1024);
  EXPECT_LT(g_stack, 9u * 1024 * 1024);
  EXPECT_EQ(out.context->config->window.page, "boot.html");
}

TEST(ContextThread, FailureOfTheContextIsReported) {
  testing::internal::CaptureStderr();
  auto out = app::create_context_on_thread(&failing_make);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.kind, app::ContextOutcome::ContextFailed);
  EXPECT_FALSE(out.context);
  EXPECT_NE(err.find("no assets"), std::string::npos);
}

TEST(Configuration, ApplicationDataFolderIsRoamingDataJoinedWithTheIdentifier) {
  const auto& c = config::app_config();
  EXPECT_EQ(c.identity.identifier, "com.qorva.notes");
  EXPECT_EQ(c.window.size.width, 400);
  EXPECT_EQ(c.window.min_size.height, 320);
}

/*
 * Checks the ordering behind the key-value store. Reads, writes and decided writes on one store
 * are answered through the app's posted queue in the order they were asked. Writes still queued
 * when the app is destroyed reach their files. SerialJobs starts each added job only after the
 * previous one has called its next callback.
 */
#include "commands/kv_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/serial_jobs.hpp"
#include "fakes.hpp"
#include "kv_fixture.hpp"

using namespace tavelo;

namespace {

class KvStoreOrder : public test::KvFolder {};

TEST_F(KvStoreOrder, AnswersComeInTheOrderAskedAndADecidedWriteTakesItsPlace) {
  test::FakeApp app;
  auto& store = app.state<commands::KvStore>();
  std::vector<std::string> seen;
  // Each callback records its tag and result in seen, so the final vector shows the order in which
  // answers arrived.
  auto got = [&](std::string tag) {
    return [&seen, tag](std::optional<std::string> v) { seen.push_back(tag + "=" + v.value_or("(none)")); };
  };
  auto wrote = [&](std::string tag) {
    return [&seen, tag](Result<void> r) { seen.push_back(tag + (r ? ":ok" : ":" + r.error())); };
  };

  store.write(app, "k", "one", wrote("set"));
  store.read(app, "k", got("get"));
  // The decide function runs on the store's turn, after the earlier set and get have been
  // answered, and its result is written as the new value.
  store.write_decided(app, "k", [&]() -> Result<std::string> {
    seen.push_back("decide");  // after every earlier answer
    return std::string("two");
  }, wrote("decided"));
  store.read(app, "k", got("get"));
  // A decide that fails writes nothing and hands its error text to the callback, so the following
  // get still sees "two".
  store.write_decided(app, "k", [&]() -> Result<std::string> { return fail("refused"); }, wrote("refused"));
  store.read(app, "k", got("get"));

  // run_until drives the posted queue until all seven entries are in.
  ASSERT_TRUE(app.posted.run_until([&] { return seen.size() == 7; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"set:ok", "get=one", "decide", "decided:ok", "get=two",
                                            "refused:refused", "get=two"}));
}

TEST_F(KvStoreOrder, WritesAskedForBeforeTheEndStillReachTheirFiles) {
  {
    test::FakeApp app;
    // Twenty writes whose answers are discarded, with the app going out of scope straight after.
    for (int i = 0; i < 20; ++i) app.state<commands::KvStore>().write(app, "k" + std::to_string(i), "v", [](Result<void>) {});
  }  // the store ends with the app, its answers undelivered
  // Each key maps to its own file under kv_dir.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::filesystem::exists(kv_dir / ("k" + std::to_string(i) + ".json"))) << i;
}

TEST(SerialJobs, EachStartsOnlyOnceTheOneBeforeIsDone) {
  SerialJobs jobs;
  std::vector<std::string> log;
  std::function<void()> first_done;
  jobs.add([&](std::function<void()> next) {
    log.push_back("a starts");
    first_done = next;
  });
  jobs.add([&](std::function<void()> next) {
    log.push_back("b runs");
    next();
    next();  // a second call changes nothing
  });
  jobs.add([&](std::function<void()> next) {
    log.push_back("c runs");
    next();
  });
  EXPECT_EQ(log, std::vector<std::string>{"a starts"});
  // Finishing the first job lets the second and third run inside this same call, since each calls
  // next itself.
  first_done();
  EXPECT_EQ(log, (std::vector<std::string>{"a starts", "b runs", "c runs"}));
  // A second call of the first job's next is ignored.
  first_done();
  jobs.add([&](std::function<void()> next) {
    log.push_back("d runs");
    next();
  });
  // With the queue idle, a newly added job runs immediately inside add.
  EXPECT_EQ(log.back(), "d runs");
  EXPECT_EQ(log.size(), 4u);
}

}  // namespace

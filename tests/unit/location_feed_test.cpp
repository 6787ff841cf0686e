/*
 * Tests LocationFeed between a fake location service and a recording sink. start passes the
 * accuracy choice to the service and arms a first-fix bound on the sink, and positions pass
 * straight through and disarm it. bound_elapsed reports "position unavailable" once if no position
 * came first. A service error reports the same failure, stops the service and ignores the rest of
 * that run. Callbacks kept from a stopped run are dropped after a new start.
 */
#include "shell/location_feed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavelo;
using shell::LocationFeed;

namespace {

// Counts starts and stops and keeps the latest update callback, so the test can feed positions or
// errors into the feed.
class FakeService final : public os::LocationService {
 public:
  int starts = 0, stops = 0;
  bool high = false;
  Update update;
  void start(bool high_accuracy, Update u) override {
    ++starts;
    high = high_accuracy;
    update = std::move(u);
  }
  void stop() override { ++stops; }
};

class RecordingSink final : public LocationFeed::Sink {
 public:
  std::vector<std::string> events;
  bool armed = false;
  // Events record only the whole-number latitude, enough to tell the test positions apart.
  void position(const os::Position& p) override { events.push_back("at " + std::to_string(int(p.latitude))); }
  void failed(std::string_view m) override { events.push_back("failed " + std::string(m)); }
  void arm_bound(std::chrono::milliseconds after) override {
    armed = true;
    // The feed must arm the bound with kFirstFixBound.
    EXPECT_EQ(after, LocationFeed::kFirstFixBound);
  }
  void disarm_bound() override { armed = false; }
};

os::Position at(double lat) {
  os::Position p;
  p.latitude = lat;
  return p;
}

struct Feed : ::testing::Test {
  FakeService service;
  RecordingSink sink;
  LocationFeed feed{service, sink};
};

TEST_F(Feed, PositionsPassThroughAndTheBoundIsDisarmed) {
  feed.start(true);
  EXPECT_TRUE(service.high);
  EXPECT_TRUE(sink.armed);
  service.update(at(24));
  service.update(at(25));
  EXPECT_FALSE(sink.armed);
  feed.bound_elapsed();  // a timer that fired anyway says nothing
  EXPECT_EQ(sink.events, (std::vector<std::string>{"at 24", "at 25"}));
}

TEST_F(Feed, NoFirstPositionInTimeIsUnavailableOnceAndALaterOneStillCounts) {
  feed.start(false);
  feed.bound_elapsed();
  // A second firing does not report again.
  feed.bound_elapsed();
  service.update(at(24));
  EXPECT_EQ(sink.events, (std::vector<std::string>{"failed position unavailable", "at 24"}));
  // A timeout does not stop the service, so the later fix still arrives and counts.
  EXPECT_EQ(service.stops, 0);
}

TEST_F(Feed, AServiceFailureIsUnavailableAndEndsTheRun) {
  feed.start(false);
  // A copy of the run's callback, kept for use after the failure.
  auto update = service.update;
  update(fail("the system bus: no such file"));
  // The failure itself stops the service once.
  EXPECT_EQ(service.stops, 1);
  EXPECT_FALSE(sink.armed);
  update(at(24));  // anything after it is stale
  feed.bound_elapsed();
  EXPECT_EQ(sink.events, (std::vector<std::string>{"failed position unavailable"}));
  // The engine's stop, then a new start, runs the service afresh.
  feed.stop();
  feed.start(false);
  EXPECT_EQ(service.starts, 2);
  service.update(at(30));
  EXPECT_EQ(sink.events.back(), "at 30");
}

TEST_F(Feed, UpdatesFromARunThatWasStoppedAreDropped) {
  feed.start(false);
  auto old = service.update;
  feed.stop();
  feed.start(false);
  // The callback kept from the first run belongs to it, so neither its position nor its error
  // reaches the sink.
  old(at(1));
  old(fail("late"));
  EXPECT_TRUE(sink.events.empty());
  // Only the explicit stop reached the service, and the new run's bound is armed.
  EXPECT_EQ(service.stops, 1);
  EXPECT_TRUE(sink.armed);
}

}  // namespace

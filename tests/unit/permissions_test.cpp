/*
 * Tests PermissionBroker, which grants capabilities only to the local origin and asks the user
 * through a PromptSurface. Answers are remembered per capability for the broker's lifetime, and a
 * combined request prompts when some part of it is unanswered. One prompt is open at a time, and
 * waiting requests for the same thing are settled by it. Requests made while the window cannot
 * prompt wait for surface_ready, with a cap on how many may wait. refuse_all and the broker's
 * destruction answer what still waits with a refusal. prompt_text builds the Arabic and English
 * wording.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/origins.hpp"

using namespace tavelo;
using shell::Capability;
using shell::PermissionState;

namespace {

// A window that shows prompts when it can, and keeps them open until the
// test answers.
class FakeSurface final : public shell::PromptSurface {
 public:
  bool shown = true;
  std::vector<shell::PromptText> asked;
  // Each open prompt's callback, oldest first; answer settles them in that order.
  std::vector<std::function<void(bool)>> open;
  std::optional<bool> answer_at_once;  // answers inside prompt()

  bool can_prompt() const override { return shown; }
  void prompt(const shell::PromptText& text, std::function<void(bool)> done) override {
    asked.push_back(text);
    // With answer_at_once set, the callback runs before prompt returns, modelling a surface that
    // settles synchronously.
    if (answer_at_once) return done(*answer_at_once);
    open.push_back(std::move(done));
  }
  void answer(bool allow) {
    ASSERT_FALSE(open.empty());
    auto done = std::move(open.front());
    open.erase(open.begin());
    done(allow);
  }
};

// kLocalOrigin as a std::string, for the default argument of ask.
const std::string kLocal(shell::kLocalOrigin);

struct Fixture : ::testing::Test {
  // Before the broker: its end refuses what still waits.
  std::vector<std::optional<bool>> answers;
  FakeSurface surface;
  shell::PermissionBroker broker{surface, "تافيلو", "Tavelo"};

  // Asks and returns the slot its answer lands in.
  std::size_t ask(shell::Capabilities wanted, const std::string& origin = kLocal) {
    // The slot is reserved before request, because request may answer at once and its callback
    // writes to answers[slot].
    answers.push_back(std::nullopt);
    std::size_t slot = answers.size() - 1;
    // The callback captures the index, not a reference into answers, since later push_backs may
    // move the elements.
    broker.request(origin, wanted, [this, slot](bool allowed) {
      EXPECT_FALSE(answers[slot].has_value()) << "answered twice";
      answers[slot] = allowed;
    });
    return slot;
  }
};

using Broker = Fixture;

TEST_F(Broker, OtherOriginsAreRefusedWithoutAPrompt) {
  // Origins that only resemble the local one, by host prefix, an added port or the literal "null",
  // are refused at once and reported as Denied.
  for (const char* origin : {"http://127.0.0.1:47810", "https://notes.qorva.com", "tavelo://evil", "",
                             "tavelo://localhost.evil.com", "tavelo://localhost:8080", "null"}) {
    auto slot = ask(Capability::Location, origin);
    EXPECT_EQ(answers[slot], false) << origin;
    EXPECT_EQ(broker.state(origin, Capability::Location), PermissionState::Denied) << origin;
  }
  // Not even after the user allowed the same thing at home.
  ask(Capability::Notifications);
  surface.answer(true);
  EXPECT_EQ(answers[ask(Capability::Notifications, "https://notes.qorva.com")], false);
  // Only the first, local request prompted.
  EXPECT_EQ(surface.asked.size(), 1u);
}

TEST_F(Broker, TheAnswerHoldsForTheRunPerCapability) {
  auto first = ask(Capability::Location);
  EXPECT_FALSE(answers[first].has_value());
  // While the prompt is open the state reads Prompt.
  EXPECT_EQ(broker.state(kLocal, Capability::Location), PermissionState::Prompt);
  surface.answer(true);
  EXPECT_EQ(answers[first], true);
  EXPECT_EQ(answers[ask(Capability::Location)], true);
  EXPECT_EQ(broker.state(kLocal, Capability::Location), PermissionState::Granted);

  ask(Capability::Camera);
  surface.answer(false);
  EXPECT_EQ(answers[ask(Capability::Camera)], false);
  EXPECT_EQ(broker.state(kLocal, Capability::Camera), PermissionState::Denied);
  EXPECT_EQ(surface.asked.size(), 2u);  // once each
}

TEST_F(Broker, ACombinedRequestAsksForWhatIsNotYetAnswered) {
  ask(Capability::Microphone);
  surface.answer(true);
  // Camera with microphone: asked, since the camera is new.
  auto both = ask(Capability::Camera | Capability::Microphone);
  // One prompt covers the pair.
  ASSERT_EQ(surface.open.size(), 1u);
  surface.answer(false);
  EXPECT_EQ(answers[both], false);
  // Blocking the pair blocks the camera, but the microphone stays allowed.
  EXPECT_EQ(answers[ask(Capability::Microphone)], true);
  EXPECT_EQ(answers[ask(Capability::Camera)], false);
  EXPECT_EQ(answers[ask(Capability::Camera | Capability::Microphone)], false);
}

TEST_F(Broker, OnePromptAtATimeAndWaitingRequestsAreSettledByIt) {
  auto a = ask(Capability::Location);
  auto b = ask(Capability::Location);
  auto c = ask(Capability::Notifications);
  // The second Location request joins the open prompt, and Notifications waits behind it.
  EXPECT_EQ(surface.open.size(), 1u);
  surface.answer(true);
  EXPECT_EQ(answers[a], true);
  EXPECT_EQ(answers[b], true);  // the same question, not asked twice
  EXPECT_FALSE(answers[c].has_value());
  ASSERT_EQ(surface.open.size(), 1u);
  surface.answer(false);
  EXPECT_EQ(answers[c], false);
  EXPECT_EQ(surface.asked.size(), 2u);
}

TEST_F(Broker, AHiddenWindowAsksWhenShownAndNothingIsLeftHanging) {
  surface.shown = false;
  auto a = ask(Capability::Location);
  EXPECT_TRUE(surface.asked.empty());
  EXPECT_FALSE(answers[a].has_value());
  surface.shown = true;
  // surface_ready lets the broker show the prompt it held back.
  broker.surface_ready();
  surface.answer(true);
  EXPECT_EQ(answers[a], true);

  // The window going away refuses what still waits.
  surface.shown = false;
  auto b = ask(Capability::Camera);
  broker.refuse_all();
  EXPECT_EQ(answers[b], false);
}

TEST_F(Broker, AFloodOfRequestsIsBounded) {
  surface.shown = false;
  std::vector<std::size_t> slots;
  // With the window hidden every request waits; those beyond kMaxWaiting are answered at once
  // instead of waiting.
  for (std::size_t i = 0; i < shell::PermissionBroker::kMaxWaiting + 3; ++i) slots.push_back(ask(Capability::Camera));
  for (std::size_t i = 0; i < slots.size(); ++i)
    EXPECT_EQ(answers[slots[i]].has_value(), i >= shell::PermissionBroker::kMaxWaiting) << i;
}

TEST_F(Broker, APromptAnsweredAtOnceAndTheBrokerGoingAwayAnswerOnce) {
  surface.answer_at_once = true;
  auto a = ask(Capability::ClipboardRead);
  EXPECT_EQ(answers[a], true);

  std::optional<bool> last;
  {
    FakeSurface s2;
    // b2 goes out of scope at the end of the block with its request still open, and the callback
    // then receives false.
    shell::PermissionBroker b2{s2, "تافيلو", "Tavelo"};
    b2.request(kLocal, Capability::DeviceInfo, [&](bool allowed) { last = allowed; });
    EXPECT_FALSE(last.has_value());
  }
  EXPECT_EQ(last, false);
}

TEST(PromptText, NamesWhatIsAskedInArabicThenEnglish) {
  // prompt_text takes the Arabic and then the English app name and places each in its language's
  // sentence; the allow and block labels are in Arabic.
  auto t = shell::prompt_text(Capability::Location, "تافيلو", "Tavelo");
  EXPECT_EQ(t.question, "هل تسمح لتافيلو بمعرفة موقعك؟");
  EXPECT_EQ(t.secondary, "Allow Tavelo to know your location?");
  EXPECT_EQ(t.allow, "السماح");
  EXPECT_EQ(t.block, "حظر");
  // A combined capability joins both phrases in each language.
  auto both = shell::prompt_text(Capability::Camera | Capability::Microphone, "تافيلو", "Tavelo");
  EXPECT_EQ(both.question, "هل تسمح لتافيلو باستخدام الكاميرا واستخدام الميكروفون؟");
  EXPECT_EQ(both.secondary, "Allow Tavelo to use your camera and use your microphone?");
}

}  // namespace

// The instance lock and its local socket, on a real folder, with the main
// loop turned by the test.

#include "os/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "core/unique_fd.hpp"

using namespace tavelo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tavelo-instance-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    folder = (root / "not yet there" / "com.qorva.notes").string();
  }
  void TearDown() override { fs::remove_all(root); }

  // Asks from another thread while this one turns the main loop.
  os::AskOutcome ask(std::chrono::milliseconds bound) {
    auto answer = std::async(std::launch::async, [&] { return os::ask_primary_to_show(folder, bound); });
    while (answer.wait_for(0s) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
    return answer.get();
  }

  fs::path root;
  std::string folder;
};

TEST_F(SingleInstance, TheFirstHoldsTheLockAndALaterStartIsShownTheWindow) {
  auto first = os::PrimaryInstance::claim(folder);
  ASSERT_TRUE(first && *first) << (first ? "" : first.error());
  auto second = os::PrimaryInstance::claim(folder);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "a second claim while the first holds the lock";

  int shown = 0;
  (**first)->serve([&] { ++shown; });
  EXPECT_EQ(ask(10s), os::AskOutcome::Shown);
  EXPECT_EQ(ask(10s), os::AskOutcome::Shown);
  EXPECT_EQ(shown, 2);

  // Gone with its process: the next claim is the first again, over the
  // socket the old one left.
  first->reset();
  EXPECT_EQ(ask(10s), os::AskOutcome::Gone);
  auto next = os::PrimaryInstance::claim(folder);
  ASSERT_TRUE(next && *next);
}

TEST_F(SingleInstance, AnInstanceThatDoesNotAnswerHoldsTheAskerOnlyForTheBound) {
  auto first = os::PrimaryInstance::claim(folder);
  ASSERT_TRUE(first && *first);
  // Never served: connections queue and are never answered, as in a frozen process.
  EXPECT_EQ(os::ask_primary_to_show(folder, 300ms), os::AskOutcome::NoAnswer);
  auto again = os::PrimaryInstance::claim(folder);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "not taken over while the lock is held";
}

TEST_F(SingleInstance, APeerThatSaysSomethingElseOrNothingShowsNothingAndBlocksNoOne) {
  auto first = os::PrimaryInstance::claim(folder);
  ASSERT_TRUE(first && *first);
  int shown = 0;
  (**first)->serve([&] { ++shown; });
  auto connect = [&](std::string_view say) {
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = folder + "/instance.sock";
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (!say.empty()) {
      EXPECT_EQ(::send(sock.get(), say.data(), say.size(), MSG_NOSIGNAL), ssize_t(say.size()));
    }
    return sock;
  };
  auto silent = connect("");
  auto other = connect("quit everything\n");
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ask(10s), os::AskOutcome::Shown);
  EXPECT_EQ(shown, 1);
}

}  // namespace

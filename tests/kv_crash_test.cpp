// Kills a process that writes large values to the store at random moments
// and checks after every kill that each value file reads as one whole value
// the writer gave: the last one it finished, or the one it was writing.
//
//   tavelo_kv_crash_test [rounds [seed]]
//
// The writer is this program again, started with --write; it reports each
// finished write on its standard output as a 4-byte count.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands/kv.hpp"

namespace fs = std::filesystem;
using tavelo::commands::kv_read;
using tavelo::commands::kv_write;

namespace {

const char* const kKeys[] = {"chat", "shortcut", "big_one"};
constexpr std::uint32_t kKeyCount = 3;
constexpr std::uint64_t kRoundSpan = 1'000'000;  // writes of round r count from r * kRoundSpan

// The value with number n: its number, then text that only that number makes,
// of a length that changes from one value to the next (up to about 1.5 MiB).
std::string value_for(std::uint64_t n) {
  std::mt19937_64 gen(n * 0x9E3779B97F4A7C15ull + 1);
  std::string head = "n=" + std::to_string(n) + ";";
  std::string v(64 * 1024 + gen() % (1536 * 1024), '\0');
  head.copy(v.data(), head.size());
  for (std::size_t at = head.size(); at < v.size();) {
    std::uint64_t r = gen();
    for (int i = 0; i < 8 && at < v.size(); ++i, r >>= 8) v[at++] = char('!' + (r & 0xFF) % 94);
  }
  return v;
}

std::optional<std::uint64_t> number_of(const std::string& v) {
  if (v.rfind("n=", 0) != 0) return std::nullopt;
  std::size_t end = v.find(';');
  if (end == std::string::npos || end == 2) return std::nullopt;
  return std::stoull(v.substr(2, end - 2));
}

int write_forever(const std::string& app_dir, std::uint64_t round) {
  for (std::uint32_t i = 0;; ++i) {
    std::uint64_t n = round * kRoundSpan + i;
    if (auto wrote = kv_write(app_dir, kKeys[i % kKeyCount], value_for(n)); !wrote) {
      std::fprintf(stderr, "writer: %s\n", wrote.error().c_str());
      return 2;
    }
    if (::write(STDOUT_FILENO, &i, sizeof i) != sizeof i) return 3;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write") == 0)
    return write_forever(argv[2], std::stoull(argv[3]));

  int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  unsigned seed = argc > 2 ? unsigned(std::atoi(argv[2])) : std::random_device{}();
  std::printf("kv crash test: %d rounds, seed %u\n", rounds, seed);
  std::mt19937 rng(seed);

  std::string tmpl = (fs::temp_directory_path() / "tavelo-kv-crash-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path root = tmpl;
  fs::create_directories(root / "runtime");
  // The key goes to a key file in this folder, never to a keyring.
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string app_dir = (root / "app").string();

  // What each key may hold: its last finished value, if any.
  std::optional<std::uint64_t> finished[kKeyCount];
  int failures = 0, kills_mid_value = 0;
  std::uint64_t total_writes = 0;

  for (int round = 1; round <= rounds && failures == 0; ++round) {
    int out[2];
    if (::pipe(out) != 0) return 1;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      std::string r = std::to_string(round);
      ::execl("/proc/self/exe", argv[0], "--write", app_dir.c_str(), r.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 120)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status)) {
      std::fprintf(stderr, "round %d: the writer ended by itself (status %d)\n", round, status);
      return 1;
    }

    std::optional<std::uint32_t> last;  // the last write the writer reported
    std::uint32_t i;
    while (::read(out[0], &i, sizeof i) == sizeof i) last = i;
    ::close(out[0]);
    std::uint64_t base = std::uint64_t(round) * kRoundSpan;
    std::uint32_t next = last ? *last + 1 : 0;  // the write it was in when killed
    for (std::uint32_t j = 0; j < next; ++j) finished[j % kKeyCount] = base + j;
    total_writes += next;

    for (std::uint32_t k = 0; k < kKeyCount; ++k) {
      auto v = kv_read(app_dir, kKeys[k]);
      bool in_flight = next % kKeyCount == k;
      if (!v) {
        if (finished[k]) {
          std::fprintf(stderr, "round %d: %s reads as absent after a finished write\n", round, kKeys[k]);
          ++failures;
        }
        continue;
      }
      auto n = number_of(*v);
      bool known = n && ((finished[k] && *n == *finished[k]) || (in_flight && *n == base + next));
      if (!known || *v != value_for(*n)) {
        std::fprintf(stderr, "round %d: %s holds %zu bytes that are no whole value it may hold (%s)\n", round,
                     kKeys[k], v->size(), v->substr(0, 24).c_str());
        ++failures;
        continue;
      }
      if (in_flight && *n == base + next) {
        ++kills_mid_value;
        finished[k] = *n;  // it got there after all
      }
    }
  }

  std::size_t leftovers = 0;
  for (const auto& e : fs::directory_iterator(fs::path(app_dir) / "kv"))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) ++leftovers;
  std::printf("%llu finished writes, %d kills after a rename but before its report, %zu temporary files left by kills\n",
              static_cast<unsigned long long>(total_writes), kills_mid_value, leftovers);
  fs::remove_all(root);
  if (failures) {
    std::printf("FAILED (seed %u)\n", seed);
    return 1;
  }
  std::printf("every read gave one whole value\n");
  return 0;
}

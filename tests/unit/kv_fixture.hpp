/*
 * Gives each store test a fresh mkdtemp folder and points XDG_DATA_HOME and XDG_RUNTIME_DIR into
 * it while unsetting DBUS_SESSION_BUS_ADDRESS. Every variable's earlier value is recorded so that
 * TearDown can put them back in reverse order. The app_dir and kv_dir paths it exposes are where
 * the tests expect the store to write, and the static helpers read, plant and list files there.
 */
#pragma once
// A temporary application-data folder for the store's tests, with no session
// bus in reach, so that the user's key is made as a key file in that folder
// and no test can touch the real keyring.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::test {

class KvFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavelo-kv-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so tmpl holds the created folder's name afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    // Only runtime is made up front; data is left absent so tests can see whether the store
    // creates its folders.
    std::filesystem::create_directories(root / "runtime");
    set("XDG_DATA_HOME", (root / "data").string());
    set("XDG_RUNTIME_DIR", (root / "runtime").string());
    set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    app_dir = root / "data" / "com.qorva.notes";
    kv_dir = app_dir / "kv";
  }
  void TearDown() override {
    // Restoring newest first means a variable set twice ends with the value it had before the
    // first set.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
    std::filesystem::remove_all(root);
  }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void write(const std::filesystem::path& p, std::string_view bytes) {
    // Creates the parent folders, so a test can plant a file before the store has made its folder.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  static std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }

  std::filesystem::path root, app_dir, kv_dir;

 private:
  void set(const char* name, std::optional<std::string> value) {
    const char* old = getenv(name);
    // The earlier value is copied before setenv runs, since the pointer from getenv need not stay
    // valid afterwards.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tavelo::test

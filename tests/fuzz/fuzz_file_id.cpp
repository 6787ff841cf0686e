// The "x-id" header of fs_write: an optional "+" and decimal digits up to
// 4294967295, nothing else; a header that is no id fails the write with
// "no id" before any file is looked at.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/file_saving.hpp"

using namespace tavelo;

namespace {
// The same rule, written another way.
bool is_id(std::string_view v, std::uint32_t& value) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return false;
  while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
  if (v.size() > 10 || (v.size() == 10 && v > "4294967295")) return false;
  value = static_cast<std::uint32_t>(std::stoull(std::string(v)));
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string header(reinterpret_cast<const char*>(data), size);
  std::uint32_t expected = 0;
  bool valid = is_id(header, expected);
  auto id = commands::parse_file_id(&header);
  if (id.has_value() != valid || (valid && *id != expected)) std::abort();

  // Through fs_write, with no file open: "no id" exactly when the header is
  // none, and never a success.
  static commands::Files files;
  shell::Headers headers;
  headers.add("X-Id", header);
  auto body = std::make_shared<std::string>("x");
  shell::Payload payload = shell::RawBody{{reinterpret_cast<const std::uint8_t*>(body->data()), body->size()}, body};
  int answers = 0;
  commands::fs_write(files, headers, payload, nullptr, [&](Result<nlohmann::json> written) {
    ++answers;
    if (written || (written.error() == "no id") == valid) std::abort();
  });
  if (answers != 1) std::abort();  // with no file open, nothing waits
  return 0;
}

/*
 * Reads typed named arguments out of a command's payload: lookup checks that the payload is a JSON
 * object and finds the key, and each typed getter turns an absent key or wrong type into an error
 * naming the key, the command and what arrived.
 */
#include "commands/args.hpp"

namespace tavelo::commands {

using nlohmann::json;

namespace {
// Containers are named, never written out: a page can nest them deeply.
std::string describe(const json& v) {
  auto shown = [&v] {
    // The replace handler keeps invalid UTF-8 in a string from throwing; texts over 40 characters
    // become their first 37 plus "...", exactly 40.
    std::string s = v.dump(-1, ' ', false, json::error_handler_t::replace);
    return s.size() > 40 ? s.substr(0, 37) + "..." : s;
  };
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean " + shown();
    case json::value_t::string: return "string " + shown();
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    // Integer, unsigned and floating values, and any other type, are all labelled as numbers.
    default: return "number " + shown();
  }
}
}  // namespace

Error Args::error(std::string_view key, std::string_view reason) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
              "`: " + std::string(reason));
}

Error Args::expected(std::string_view key, std::string_view what, const json* got) const {
  if (!got) return error(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  return error(key, "expected " + std::string(what) + ", got " + describe(*got));
}

Result<const json*> Args::lookup(std::string_view key) const {
  const json* args = std::get_if<json>(&payload_);
  // Raw-byte payloads never have named arguments, so every getter fails on them.
  if (!args) return error(key, "raw bytes received instead of named arguments");
  if (!args->is_object())
    return error(key, "expected an object of named arguments, got " + describe(*args));
  auto it = args->find(key);
  // An absent key is a success with null, so each getter can tell missing from wrong type.
  return it == args->end() ? nullptr : &*it;
}

Result<std::string> Args::text(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::move(v).take_error();
  if (!*v || !(*v)->is_string()) return expected(key, "a string", *v);
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::move(v).take_error();
  // An absent key and an explicit null both give an empty optional.
  if (!*v || (*v)->is_null()) return std::optional<std::string>{};
  if (!(*v)->is_string()) return expected(key, "a string or null", *v);
  return std::optional<std::string>((*v)->get<std::string>());
}

Result<bool> Args::boolean(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::move(v).take_error();
  if (!*v || !(*v)->is_boolean()) return expected(key, "a boolean", *v);
  return (*v)->get<bool>();
}

Result<std::uint32_t> Args::u32(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::move(v).take_error();
  const json* j = *v;
  if (!j) return expected(key, "an unsigned 32-bit integer", j);
  // Whole numbers from 0 to 4294967295 pass, whether parsed as unsigned or signed; -1, 4294967296
  // and 3.5 all fail.
  if (j->is_number_unsigned() && j->get<std::uint64_t>() <= 0xFFFFFFFFull)
    return static_cast<std::uint32_t>(j->get<std::uint64_t>());
  if (j->is_number_integer() && j->get<std::int64_t>() >= 0 && j->get<std::int64_t>() <= 0xFFFFFFFFll)
    return static_cast<std::uint32_t>(j->get<std::int64_t>());
  return expected(key, "an unsigned 32-bit integer", j);
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::move(v).take_error();
  const json* j = *v;
  if (!j || !j->is_array()) return expected(key, "a list of strings", j);
  std::vector<std::string> out;
  out.reserve(j->size());
  for (std::size_t i = 0; i < j->size(); ++i) {
    // The first non-string element ends the read: ["a", 1] reports that element 1 is number 1.
    if (!(*j)[i].is_string())
      return error(key, "expected a list of strings, element " + std::to_string(i) + " is " + describe((*j)[i]));
    out.push_back((*j)[i].get<std::string>());
  }
  return out;
}

}  // namespace tavelo::commands

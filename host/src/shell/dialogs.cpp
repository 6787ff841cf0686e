/*
 * Checks the page's dialog.open arguments and fills OpenDialogOptions from them. It stops at the
 * first key of the wrong type, with an error that names that key; absent and null keys keep their
 * defaults.
 */
#include "shell/dialogs.hpp"

namespace tavelo::shell {

using nlohmann::json;

namespace {
std::string wrong(std::string_view key, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for dialog.open: expected " + std::string(expected);
}

// The member, or nothing when it is absent or null.
const json* member(const json& args, const char* key) {
  auto it = args.find(key);
  // Null counts as absent, so {"title": null} leaves title unset.
  return it == args.end() || it->is_null() ? nullptr : &*it;
}
}  // namespace

Result<OpenDialogOptions> open_dialog_options(const Payload& payload) {
  const json* args = std::get_if<json>(&payload);
  if (!args) return fail("invalid args for dialog.open: raw bytes received instead of options");
  OpenDialogOptions o;
  // A null payload yields all defaults; an array, string or number is refused next.
  if (args->is_null()) return o;
  if (!args->is_object()) return fail("invalid args for dialog.open: expected an object of options");

  // Each pair ties a key to the field it fills, so one type check serves both keys.
  for (auto [key, flag] : {std::pair{"directory", &o.directory}, std::pair{"multiple", &o.multiple}}) {
    if (const json* v = member(*args, key)) {
      if (!v->is_boolean()) return fail(wrong(key, "a boolean"));
      *flag = v->get<bool>();
    }
  }
  for (auto [key, text] : {std::pair{"title", &o.title}, std::pair{"defaultPath", &o.default_path}}) {
    if (const json* v = member(*args, key)) {
      if (!v->is_string()) return fail(wrong(key, "a string"));
      *text = v->get<std::string>();
    }
  }
  if (const json* filters = member(*args, "filters")) {
    constexpr std::string_view kFilters = "an array of {name: string, extensions: array of strings}";
    if (!filters->is_array()) return fail(wrong("filters", kFilters));
    for (const auto& f : *filters) {
      // For a non-object the iterators stay default-made and are never compared, because the
      // object test in the condition below short-circuits first.
      auto name = f.is_object() ? f.find("name") : json::const_iterator{};
      auto exts = f.is_object() ? f.find("extensions") : json::const_iterator{};
      if (!f.is_object() || name == f.end() || !name->is_string() || exts == f.end() || !exts->is_array())
        return fail(wrong("filters", kFilters));
      FileFilter filter{name->get<std::string>(), {}};
      for (const auto& e : *exts) {
        if (!e.is_string()) return fail(wrong("filters", kFilters));
        std::string ext = e.get<std::string>();
        // One leading dot is dropped and empty results are skipped: ".png" gives "png", while "."
        // and "" add nothing. A filter can therefore end up with no extensions.
        if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
        if (!ext.empty()) filter.extensions.push_back(std::move(ext));
      }
      o.filters.push_back(std::move(filter));
    }
  }
  return o;
}

}  // namespace tavelo::shell

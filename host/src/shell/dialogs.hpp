#pragma once
// The open dialog the page may show: what it asks for, and the facility
// that stands for it in the page.
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "shell/app.hpp"
#include "shell/command.hpp"

namespace tavelo::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any file
};

struct OpenDialogOptions {
  bool directory = false;  // pick folders rather than files
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;  // the folder to start in, or a file in it
  std::vector<FileFilter> filters;
};

// The options as the page writes them ({directory, multiple, title,
// filters: [{name, extensions}], defaultPath}); absent and null keys take
// their defaults, other keys are not looked at. The error names the first
// key that is wrong.
Result<OpenDialogOptions> open_dialog_options(const Payload& payload);

class Dialogs final : public Facility {
 public:
  std::string_view name() const override { return "dialog"; }
  Result<void> init(App&) override { return {}; }
};

}  // namespace tavelo::shell

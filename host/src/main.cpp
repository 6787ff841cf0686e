// Puts the application together and hands the main thread to the event loop.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/context_thread.hpp"
#include "app/instance.hpp"
#include "app/setup.hpp"
#include "app/shortcut.hpp"
#include "commands/dispatch.hpp"
#include "commands/files.hpp"
#include "commands/kv_store.hpp"
#include "core/thread.hpp"
#include "os/descriptors.hpp"
#include "shell/builder.hpp"
#include "shell/autostart.hpp"
#include "shell/dialogs.hpp"
#include "shell/global_shortcut.hpp"
#include "shell/main_window.hpp"
#include "shell/notifications.hpp"

using namespace tavelo;

int main() {
  mark_main_thread();
  // The page's open files count against the same limit as the host's own.
  os::raise_descriptor_limit();
  os::fail_writes_past_file_size_limit();

  shell::Builder builder;
  builder.plugin(std::make_unique<shell::StartAtLogin>(std::vector<std::string>{}))
      .plugin(std::make_unique<shell::GlobalShortcuts>(&app::on_global_shortcut))
      .plugin(std::make_unique<shell::Notifications>())
      .plugin(std::make_unique<shell::Dialogs>())
      .manage(std::make_shared<commands::Files>())
      .manage(std::make_shared<commands::KvStore>())
      .invoke_handler(&commands::dispatch_command, &commands::takes_body_as_it_arrives)
      .setup(&app::on_setup);
#ifdef TAVELO_MOCK_CAPTURE_DEVICES
  builder.mock_capture_devices();  // the test program only
#endif

  auto outcome = app::create_context_on_thread(&shell::generate_context);
  switch (outcome.kind) {
    case app::ContextOutcome::ThreadFailed:
      std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", outcome.error.c_str());
      return 101;
    case app::ContextOutcome::ContextFailed:
      std::fprintf(stderr, "the generated application context failed during its creation\n");
      return 101;
    case app::ContextOutcome::Ok:
      break;
  }

  // A start while another instance runs on the same page storage brings
  // that one's window forward instead.
  auto claim = app::claim_start(shell::app_data_dir(*outcome.context->config));
  if (!claim.message.empty()) std::fprintf(stderr, "%s\n", claim.message.c_str());
  if (claim.exit_code) return *claim.exit_code;

  auto app = builder.build(*outcome.context);
  if (!app) {
    std::fprintf(stderr, "failed to run app: %s\n", app.error().c_str());
    return 101;
  }
  // A start of the program is the user asking, through no event of ours.
  if (claim.primary) claim.primary->serve([&app] { shell::show_main_window(**app, shell::UserTime::now()); });
  (*app)->run([](shell::App&, const shell::Event&) {});
}

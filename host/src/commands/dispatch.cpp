#include "commands/dispatch.hpp"

#include <memory>
#include <utility>

#include "commands/args.hpp"
#include "commands/dictate.hpp"
#include "commands/file_saving.hpp"
#include "commands/kv.hpp"
#include "commands/notify.hpp"
#include "commands/saved_files.hpp"
#include "commands/shortcut.hpp"
#include "core/thread.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"

namespace tavelo::commands {

using nlohmann::json;

std::optional<Command> match_command(std::string_view n) {
  switch (n.size()) {
    case 6:
      if (n == "notify") return Command::Notify;
      if (n == "kv_set") return Command::KvSet;
      if (n == "kv_get") return Command::KvGet;
      break;
    case 7:
      if (n == "fs_open") return Command::FsOpen;
      if (n == "fs_show") return Command::FsShow;
      break;
    case 8:
      if (n == "fs_write") return Command::FsWrite;
      if (n == "fs_close") return Command::FsClose;
      if (n == "open_url") return Command::OpenUrl;
      break;
    case 9:
      if (n == "fs_delete") return Command::FsDelete;
      if (n == "fs_exists") return Command::FsExists;
      if (n == "allow_dir") return Command::AllowDir;
      break;
    case 11:
      if (n == "default_dir") return Command::DefaultDir;
      if (n == "win_dictate") return Command::WinDictate;
      break;
    case 12:
      if (n == "set_shortcut") return Command::SetShortcut;
      break;
    case 13:
      if (n == "bootstrap_key") return Command::BootstrapKey;
      break;
    default:
      break;
  }
  return std::nullopt;
}

namespace {

#define TRY_ARG(var, expr)                   \
  auto var = (expr);                         \
  if (!var) return std::move(var).take_error()

Result<json> run(Command cmd, shell::CommandCall& call) {
  Args args(call.payload, call.name);
  switch (cmd) {
    case Command::Notify: {
      TRY_ARG(title, args.text("title"));
      TRY_ARG(body, args.text("body"));
      TRY_ARG(focus, args.boolean("focus"));
      return notify(*call.app, *title, *body, *focus);
    }
    case Command::KvSet: {
      TRY_ARG(key, args.text("key"));
      TRY_ARG(value, args.text("value"));
      return kv_set(*call.app, *key, *value);
    }
    case Command::KvGet: {
      TRY_ARG(key, args.text("key"));
      return kv_get(*call.app, *key);
    }
    case Command::FsOpen: {
      TRY_ARG(name, args.text("name"));
      TRY_ARG(dir, args.optional_text("dir"));
      return fs_open(call.app->state<Files>(), *name, *dir);
    }
    case Command::FsWrite:
    case Command::FsClose:
      break;  // answered in the file's turn: run_in_turn
    case Command::DefaultDir:
      return default_dir();
    case Command::FsExists: {
      TRY_ARG(paths, args.texts("paths"));
      return fs_exists(*paths);
    }
    case Command::FsDelete: {
      TRY_ARG(path, args.text("path"));
      return fs_delete(*path);
    }
    case Command::FsShow: {
      TRY_ARG(path, args.optional_text("path"));
      TRY_ARG(dir, args.optional_text("dir"));
      return fs_show(*path, *dir);
    }
    case Command::AllowDir: {
      TRY_ARG(path, args.text("path"));
      return allow_dir(call.app->file_scope(), *path);
    }
    case Command::OpenUrl: {
      TRY_ARG(url, args.text("url"));
      return open_url(call.app->config().web_address, *url);
    }
    case Command::SetShortcut: {
      TRY_ARG(accel, args.text("accel"));
      return set_shortcut(*call.app, *accel);
    }
    case Command::WinDictate:
      win_dictate();
      return json(nullptr);
    case Command::BootstrapKey:
      return json("");
  }
  // Only a value outside the enumeration gets here.
  return fail("command " + call.name + " not found");
}

#undef TRY_ARG

// The one place where a result becomes the page's answer.
void settle(shell::Responder& responder, const Result<json>& result) {
  if (result)
    responder.resolve(result->dump(-1, ' ', false, json::error_handler_t::replace));
  else
    responder.reject(shell::json_text(result.error()));
}

// A file's writes and close answer when their turn is done.
void run_in_turn(Command cmd, shell::CommandCall& call) {
  auto responder = std::make_shared<shell::Responder>(std::exchange(call.responder, shell::Responder()));
  Answered done = [responder](Result<json> result) { settle(*responder, result); };
  Files& files = call.app->state<Files>();
  if (cmd == Command::FsWrite)
    return fs_write(files, call.headers, call.payload, std::move(call.body_stream), std::move(done));
  Args args(call.payload, call.name);
  auto id = args.u32("id");
  if (!id) return done(std::move(id).take_error());
  auto keep = args.boolean("keep");
  if (!keep) return done(std::move(keep).take_error());
  fs_close(files, *id, *keep, std::move(done));
}

}  // namespace

bool dispatch_command(shell::CommandCall& call) {
  TAVELO_ASSERT_MAIN_THREAD();
  auto cmd = match_command(call.name);
  if (!cmd) return false;
  if (cmd == Command::FsWrite || cmd == Command::FsClose) {
    run_in_turn(*cmd, call);
    return true;
  }
  settle(call.responder, run(*cmd, call));
  return true;
}

bool takes_body_as_it_arrives(std::string_view name) { return match_command(name) == Command::FsWrite; }

}  // namespace tavelo::commands

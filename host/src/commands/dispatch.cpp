/*
 * Turns a command call into work: the name picks a Command, the arguments are read by kind, and
 * the command's function runs and answers through one callback. dispatch_command wraps the call's
 * responder in a shared pointer, so an answer given later can still reach it. Those later answers
 * come from the store, fs_write, fs_close, fs_show and set_shortcut. An argument that fails to
 * read ends its command at once with that error as the answer. An unknown name returns false and
 * leaves the call unsettled for another handler.
 */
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

// Switching on the length first means a name is compared with at most three literals of its own
// length. For example, "kv_get" (6) is tried against notify, kv_set and kv_get. A name of any
// other length, such as "fs", gives nothing without a single comparison.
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

// Declares var from the argument read; on failure it answers with that read's error and returns
// from run, so later arguments are never read. For example, notify without "title" never looks at
// "body". It is a macro because it has to return from run itself.
#define TRY_ARG(var, expr)                   \
  auto var = (expr);                         \
  if (!var) return done(std::move(var).take_error())

// Every command answers through `done`: most at once, the store's and
// fs_show once their service has answered.
void run(Command cmd, shell::CommandCall& call, const Answered& done) {
  // Args keeps references into call (payload and name), so it must not outlive this run.
  Args args(call.payload, call.name);
  switch (cmd) {
    case Command::Notify: {
      TRY_ARG(title, args.text("title"));
      TRY_ARG(body, args.text("body"));
      TRY_ARG(focus, args.boolean("focus"));
      return done(notify(*call.app, *title, *body, *focus));
    }
    case Command::KvSet: {
      TRY_ARG(key, args.text("key"));
      TRY_ARG(value, args.text("value"));
      return kv_set(*call.app, std::move(*key), std::move(*value), done);
    }
    case Command::KvGet: {
      TRY_ARG(key, args.text("key"));
      return kv_get(*call.app, std::move(*key), done);
    }
    case Command::FsOpen: {
      TRY_ARG(name, args.text("name"));
      TRY_ARG(dir, args.optional_text("dir"));
      return done(fs_open(call.app->state<Files>(), *name, *dir));
    }
    case Command::FsWrite:
      // A file's writes and close answer when their turn is done.
      return fs_write(call.app->state<Files>(), call.headers, call.payload, std::move(call.body_stream), done);
    case Command::FsClose: {
      TRY_ARG(id, args.u32("id"));
      TRY_ARG(keep, args.boolean("keep"));
      return fs_close(call.app->state<Files>(), *id, *keep, done);
    }
    case Command::DefaultDir:
      return done(default_dir());
    case Command::FsExists: {
      TRY_ARG(paths, args.texts("paths"));
      return done(fs_exists(*paths));
    }
    case Command::FsDelete: {
      TRY_ARG(path, args.text("path"));
      return done(fs_delete(*path));
    }
    case Command::FsShow: {
      TRY_ARG(path, args.optional_text("path"));
      TRY_ARG(dir, args.optional_text("dir"));
      return fs_show(std::move(*path), std::move(*dir), done);
    }
    case Command::AllowDir: {
      TRY_ARG(path, args.text("path"));
      return done(allow_dir(call.app->file_scope(), *path));
    }
    case Command::OpenUrl: {
      TRY_ARG(url, args.text("url"));
      return done(open_url(call.app->config().web_address, *url));
    }
    case Command::SetShortcut: {
      TRY_ARG(accel, args.text("accel"));
      return set_shortcut(*call.app, std::move(*accel), done);
    }
    // Cannot fail, so it always answers null.
    case Command::WinDictate:
      win_dictate();
      return done(json(nullptr));
    case Command::BootstrapKey:
      return done(json(""));
  }
  // Only a value outside the enumeration gets here.
  done(fail("command " + call.name + " not found"));
}

#undef TRY_ARG

}  // namespace

bool dispatch_command(shell::CommandCall& call) {
  TAVELO_ASSERT_MAIN_THREAD();
  auto cmd = match_command(call.name);
  if (!cmd) return false;
  // The one place where a result becomes the page's answer, now or later.
  auto responder = std::make_shared<shell::Responder>(std::move(call.responder));
  // Only what run does before it returns is covered here; an answer given later from the main loop
  // runs outside this try.
  try {
    run(*cmd, call, [responder](Result<json> result) {
      // An indent of -1 gives compact text, and replace turns invalid UTF-8 into U+FFFD instead of
      // throwing.
      if (result)
        responder->resolve(result->dump(-1, ' ', false, json::error_handler_t::replace));
      else
        responder->reject(shell::json_text(result.error()));
    });
  } catch (const std::exception& e) {
    responder->reject(shell::json_text("command " + call.name + " failed: " + e.what()));
  }
  return true;
}

// Uses the same byte-exact match, so only the exact name "fs_write" counts.
bool takes_body_as_it_arrives(std::string_view name) { return match_command(name) == Command::FsWrite; }

}  // namespace tavelo::commands

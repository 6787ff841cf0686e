#define SECRET_API_SUBJECT_TO_CHANGE 1
#include "os/linux/keyring.hpp"
#include "os/linux/session_bus.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "glib/gobject.hpp"

namespace tavelo::os::keyring {

namespace {

using glib::GObjectPtr;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using TablePtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using CharsPtr = std::unique_ptr<gchar, GFree>;

const SecretSchema kSchema = {
    .name = "com.qorva.notes.ProtectionKey",
    .flags = SECRET_SCHEMA_NONE,
    .attributes = {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"key-id", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    .reserved = 0,
    .reserved1 = nullptr, .reserved2 = nullptr, .reserved3 = nullptr, .reserved4 = nullptr,
    .reserved5 = nullptr, .reserved6 = nullptr, .reserved7 = nullptr,
};
constexpr const char* kPurpose = "data-protection";

// A Secret Service client that turns every prompt down: whatever libsecret
// would have to unlock or create through a window fails instead.
GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the keyring wants a prompt");
  return nullptr;
}
void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*,
                         GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(self, cancellable, callback, data);
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the keyring wants a prompt");
  g_object_unref(task);
}
GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}
void no_prompt_class_init(gpointer klass, gpointer) {
  auto* c = static_cast<SecretServiceClass*>(klass);
  c->prompt_sync = refuse_prompt_sync;
  c->prompt_async = refuse_prompt_async;
  c->prompt_finish = refuse_prompt_finish;
}
GType no_prompt_service_type() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    GType t = g_type_register_static_simple(
        SECRET_TYPE_SERVICE, "TaveloNoPromptSecretService", sizeof(SecretServiceClass),
        no_prompt_class_init, sizeof(SecretService), nullptr, GTypeFlags(0));
    g_once_init_leave(&type, t);
  }
  return type;
}


// The exchange under way, for stop_waiting on another thread.
std::mutex g_exchange_lock;
GCancellable* g_current = nullptr;
bool g_stopped = false;

// One bounded conversation with the Secret Service. Its calls run on a
// private main context, so the program's own loop dispatches nothing in the
// meantime and nothing of ours lands in it later.
class Exchange {
 public:
  explicit Exchange(int timeout_ms)
      : ctx_(g_main_context_new()),
        cancel_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
        deadline_(g_get_monotonic_time() + gint64(timeout_ms) * 1000) {
    g_main_context_push_thread_default(ctx_);
    std::lock_guard hold(g_exchange_lock);
    if (g_stopped) failed_ = true;
    g_current = cancel_.get();
  }
  ~Exchange() {
    {
      std::lock_guard hold(g_exchange_lock);
      if (g_current == cancel_.get()) g_current = nullptr;
    }
    g_main_context_pop_thread_default(ctx_);
    // A call that outlived its cancellation may still hold the context.
    if (!stranded_) g_main_context_unref(ctx_);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  bool failed() const { return failed_; }

  // Starts one asynchronous call and waits for its result until the
  // deadline; nothing when the deadline passed first.
  template <class Start>
  GObjectPtr<GAsyncResult> await(Start start) {
    if (failed_) return {};
    auto* slot = new Slot;
    start(cancel_.get(), &Exchange::on_ready, slot);
    if (!run_until(slot, deadline_)) {
      failed_ = true;
      // A cancelled call still ends through its callback, at once.
      g_cancellable_cancel(cancel_.get());
      if (!run_until(slot, g_get_monotonic_time() + 500 * 1000)) {
        stranded_ = true;  // the slot stays for a callback that may yet come
        return {};
      }
      delete slot;
      return {};
    }
    auto result = std::move(slot->result);
    delete slot;
    return result;
  }

  void fail() { failed_ = true; }

 private:
  struct Slot {
    GObjectPtr<GAsyncResult> result;
  };
  static void on_ready(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<Slot*>(data)->result = GObjectPtr<GAsyncResult>::ref(result);
  }
  bool run_until(Slot* slot, gint64 until) {
    while (!slot->result) {
      gint64 left = until - g_get_monotonic_time();
      if (left <= 0) return false;
      bool rang = false;
      GSource* timer = g_timeout_source_new(guint(left / 1000 + 1));
      g_source_set_callback(
          timer, [](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; },
          &rang, nullptr);
      g_source_attach(timer, ctx_);
      while (!slot->result && !rang) g_main_context_iteration(ctx_, TRUE);
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    return true;
  }

  GMainContext* ctx_;
  GObjectPtr<GCancellable> cancel_;
  gint64 deadline_;
  bool failed_ = false;
  bool stranded_ = false;
};

GObjectPtr<SecretService> open_service(Exchange& ex) {
  auto r = ex.await([](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_service_open(no_prompt_service_type(), nullptr, SECRET_SERVICE_NONE, c, cb, d);
  });
  if (!r) return {};
  GError* raw = nullptr;
  auto service = GObjectPtr<SecretService>::adopt(secret_service_open_finish(r.get(), &raw));
  ErrorPtr error(raw);
  if (!service) ex.fail();
  return service;
}

// The table borrows the id's characters: it must not outlive `id`.
TablePtr attributes(const std::string* id) {
  TablePtr t(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(t.get(), const_cast<char*>("purpose"), const_cast<char*>(kPurpose));
  if (id) g_hash_table_insert(t.get(), const_cast<char*>("key-id"), const_cast<char*>(id->c_str()));
  return t;
}

std::optional<StoredKey> key_of(SecretItem* item) {
  if (secret_item_get_locked(item)) return std::nullopt;
  ValuePtr value(secret_item_get_secret(item));
  TablePtr attrs(secret_item_get_attributes(item));
  if (!value || !attrs) return std::nullopt;
  auto* id = static_cast<const char*>(g_hash_table_lookup(attrs.get(), "key-id"));
  if (!id) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return StoredKey{id, std::string(bytes, length)};
}

}  // namespace

void stop_waiting() {
  std::lock_guard hold(g_exchange_lock);
  g_stopped = true;
  if (g_current) g_cancellable_cancel(g_current);
}

std::optional<std::vector<StoredKey>> Keyring::find(const std::optional<std::string>& id) {
  if (gone_ || !session_bus_named()) {
    gone_ = true;
    return std::nullopt;
  }
  Exchange ex(timeout_ms_);
  auto service = open_service(ex);
  auto table = attributes(id ? &*id : nullptr);
  GObjectPtr<GAsyncResult> r;
  if (service) {
    r = ex.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
      secret_service_search(service.get(), &kSchema, table.get(),
                            SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), c, cb, d);
    });
  }
  if (!r) {
    gone_ = true;
    return std::nullopt;
  }
  GError* raw = nullptr;
  GList* items = secret_service_search_finish(service.get(), r.get(), &raw);
  ErrorPtr error(raw);
  if (error) {
    gone_ = true;
    return std::nullopt;
  }
  std::vector<StoredKey> keys;
  for (GList* l = items; l; l = l->next) {
    auto item = GObjectPtr<SecretItem>::adopt(static_cast<SecretItem*>(l->data));
    if (auto key = key_of(item.get())) keys.push_back(std::move(*key));
  }
  g_list_free(items);
  return keys;
}

bool Keyring::store(const StoredKey& key) {
  if (gone_ || !session_bus_named()) return false;
  Exchange ex(timeout_ms_);
  auto service = open_service(ex);
  if (!service) {
    gone_ = true;
    return false;
  }

  // Into the default collection only as it is: never made, never unlocked.
  auto r = ex.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_service_read_alias_dbus_path(service.get(), "default", c, cb, d);
  });
  if (!r) {
    gone_ = true;
    return false;
  }
  GError* raw = nullptr;
  CharsPtr path(secret_service_read_alias_dbus_path_finish(service.get(), r.get(), &raw));
  ErrorPtr error(raw);
  if (!path || error || std::string_view(path.get()) == "/") return false;

  r = ex.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_collection_new_for_dbus_path(service.get(), path.get(), SECRET_COLLECTION_NONE, c, cb, d);
  });
  if (!r) {
    gone_ = true;
    return false;
  }
  raw = nullptr;
  auto collection = GObjectPtr<SecretCollection>::adopt(secret_collection_new_for_dbus_path_finish(r.get(), &raw));
  error.reset(raw);
  if (!collection || secret_collection_get_locked(collection.get())) return false;

  auto table = attributes(&key.id);
  ValuePtr value(secret_value_new(key.bytes.data(), gssize(key.bytes.size()), "application/octet-stream"));
  r = ex.await([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
    secret_service_store(service.get(), &kSchema, table.get(), path.get(), "Tavelio: key of the stored values",
                         value.get(), c, cb, d);
  });
  if (!r) {
    gone_ = true;
    return false;
  }
  raw = nullptr;
  bool stored = secret_service_store_finish(service.get(), r.get(), &raw);
  error.reset(raw);
  return stored && !error;
}

}  // namespace tavelo::os::keyring

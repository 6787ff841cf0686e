/*
 * Presents the engine's input stream for a custom-scheme request's body as a shell::BodyStream.
 * The size is measured once in the constructor by seeking to the end and back; each read is handed
 * to GIO asynchronously with its completion callback on the heap, and on_read takes that callback
 * back and calls it once with the byte count or a failure.
 */
#include "shell/gtk/request_body.hpp"

#include <gio/gio.h>

#include <exception>
#include <string>
#include <utility>

#include "core/thread.hpp"
#include "glib/gobject.hpp"

namespace tavelo::gtk {

namespace {

class RequestBody final : public shell::BodyStream {
 public:
  explicit RequestBody(GInputStream* in) : in_(GObjectPtr<GInputStream>::adopt(in)) {
    // The engine hands over an in-memory stream: its size is known at once.
    if (G_IS_SEEKABLE(in) && g_seekable_can_seek(G_SEEKABLE(in)) &&
        g_seekable_seek(G_SEEKABLE(in), 0, G_SEEK_END, nullptr, nullptr)) {
      goffset end = g_seekable_tell(G_SEEKABLE(in));
      // Size is set only if both seeks work and the offset is not negative; otherwise size() stays
      // empty. A 12-byte body gives 12, with the stream back at 0.
      if (g_seekable_seek(G_SEEKABLE(in), 0, G_SEEK_SET, nullptr, nullptr) && end >= 0)
        size_ = static_cast<std::uint64_t>(end);
    }
  }

  std::optional<std::uint64_t> size() const override { return size_; }

  void read(std::span<std::uint8_t> into, Done done) override {
    TAVELO_ASSERT_MAIN_THREAD();
    // GIO writes into `into` later, so that buffer must stay alive until done runs.
    g_input_stream_read_async(in_.get(), into.data(), into.size(), G_PRIORITY_DEFAULT, nullptr,
                              &RequestBody::on_read, new Done(std::move(done)));
  }

 private:
  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    GError* error = nullptr;
    // n is -1 on error and 0 at end of stream; the GError's text is not passed on.
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (error) g_error_free(error);
    try {
      if (n < 0) (*done)(fail("read failed"));
      else (*done)(static_cast<std::size_t>(n));
    } catch (const std::exception&) {
      // The shell answers its own failures; nothing may cross into GIO.
    }
  }

  GObjectPtr<GInputStream> in_;
  std::optional<std::uint64_t> size_;
};

}  // namespace

shell::BodyPtr request_body(WebKitURISchemeRequest* request) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  // Nullptr means the request has no body.
  if (!in) return nullptr;
  return std::make_shared<RequestBody>(in);
}

}  // namespace tavelo::gtk

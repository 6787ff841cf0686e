#include "shell/gtk/scheme_response.hpp"

#include "glib/gobject.hpp"

namespace tavelo::gtk {

void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
                        const char* type, int status, const char* allow_origin) {
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream, size));
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  if (status != 200) webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  // The content type alone reaches the loader but not the page's view of the
  // response; it has to be a header as well.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type);
  if (allow_origin) soup_message_headers_append(h, "Access-Control-Allow-Origin", allow_origin);
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes h
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* e = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

}  // namespace tavelo::gtk

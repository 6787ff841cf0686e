#pragma once
// A bridge request's body as the engine's input stream, read asynchronously.

#include <webkit2/webkit2.h>

#include "shell/body.hpp"

namespace tavelo::gtk {

// The request's body, or nullptr when it has none.
shell::BodyPtr request_body(WebKitURISchemeRequest* request);

}  // namespace tavelo::gtk

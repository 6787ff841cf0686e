#pragma once
// The asset protocol's requests: local files in the scope, opened and checked
// in a worker thread, then streamed from the descriptor that was checked.

#include "shell/file_scope.hpp"
#include "shell/gtk/compat.hpp"

namespace tavelo::gtk {

// Answers the request later, on the main loop; `scope` must outlive it (the
// application's scope lives as long as the process). Main loop only.
void serve_local_file(WebKitURISchemeRequest* request, const shell::FileScope& scope);

}  // namespace tavelo::gtk

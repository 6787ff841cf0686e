#include "shell/gtk/web_features.hpp"

#include <initializer_list>

namespace tavelo::gtk {

void enable_page_features(WebKitSettings* settings, bool mock_capture_devices) {
  // Off by default in this engine: the origin-private file system with its
  // writable streams (which the engine offers only together with the
  // workers' sync access handles), and the storage API with its quota
  // estimate. Where the engine lacks one, the page finds it missing, as in
  // such a browser.
  for (const char* id : {"FileSystem", "AccessHandle", "FileSystemWritableStream", "StorageAPI", "StorageAPIEstimate"})
    compat::enable_feature(settings, id);
  // getUserMedia (voice messages and snaps record from it); full screen and
  // the asynchronous clipboard are on by default and stay so.
  g_object_set(settings, "enable-media-stream", TRUE, "enable-fullscreen", TRUE, nullptr);
  if (mock_capture_devices) g_object_set(settings, "enable-mock-capture-devices", TRUE, nullptr);
}

}  // namespace tavelo::gtk

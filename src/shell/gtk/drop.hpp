#pragma once
// Files dragged in from outside the application, handed to the page as "drag-drop" events. Drags that start
// inside the application are left to the web view, so in-page drag-and-drop keeps working.

#include <webkit2/webkit2.h>

#include "core/events.hpp"

namespace zafro::shell::gtk {

// Connects to the view's drag signals; `events` must outlive the view.
void deliver_file_drops(WebKitWebView* view, core::EventEmitter& events);

}  // namespace zafro::shell::gtk

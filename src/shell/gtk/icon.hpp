#pragma once

#include <gtk/gtk.h>

namespace zafro::shell::gtk {

// The application icon at every embedded size, as the window's and the default icon.
void set_application_icon(GtkWindow* window);

}  // namespace zafro::shell::gtk

#pragma once
// The local files the page may load: those the user opened (dialog, drop, "Open with"), those chosen in
// the save dialog (the result screen shows the export), and anything in our private temporary folder. The
// bridge adds each path it hands the page; both backends' local-file handlers ask before serving.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace zafro::shell {

class ServedFiles {
  public:
    // Any thread. `path`: absolute, as the page will ask for it.
    void allow(std::string_view path);
    // Any thread: true for an allowed file, reached by any spelling or link that ends at it, or a file
    // inside our private temporary folder.
    bool allows(std::string_view path) const;

  private:
    mutable std::mutex lock_;
    std::set<std::string> files_;  // as given, and with links resolved
};

// The one registry of the process.
ServedFiles& served_files();

}  // namespace zafro::shell

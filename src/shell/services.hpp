#pragma once
// Shell services: installed by `run` in order, started by the shell in the same order. Each backend
// provides the native ones (opener, dialogs); the sidecar service is the same everywhere.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zafro::shell {

class Service {
  public:
    virtual ~Service() = default;
    virtual std::string_view name() const = 0;
    // Called once, in installation order, before the event loop runs. Errors end the start-up.
    virtual std::expected<void, std::string> start() { return {}; }
    // The backend's native main window (GtkWindow*, HWND), once it exists; dialogs attach to it.
    virtual void attach_window(void* /*native_window*/) {}
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct OpenFileRequest {
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
    std::optional<std::string> folder;  // absolute; where the dialog starts, when it is a folder
};

struct SaveFileRequest {
    std::string default_path;  // a full path (folder and name) or a bare name
    std::vector<FileFilter> filters;
};

// The chosen absolute path, nullopt when dismissed; or an error text.
using PathChosen = std::function<void(std::expected<std::optional<std::string>, std::string>)>;
using Done = std::function<void(std::expected<void, std::string>)>;

// All calls and callbacks on the UI thread; none blocks it.
class DialogService : public Service {
  public:
    std::string_view name() const override { return "dialogs"; }
    virtual void open_file(const OpenFileRequest& request, PathChosen chosen) = 0;
    virtual void save_file(const SaveFileRequest& request, PathChosen chosen) = 0;
};

// All calls and callbacks on the UI thread.
class OpenerService : public Service {
  public:
    std::string_view name() const override { return "opener"; }
    // Asks the file manager to show `path` selected in its folder.
    virtual void reveal(const std::string& path, Done done) = 0;
};

// All calls and callbacks on the UI thread. The finished file, out of the application (where the service
// runs no drag, the page's own drag hands its URI to the web view's drag).
class FileTransferService : public Service {
  public:
    std::string_view name() const override { return "file-transfer"; }
    // Puts the file on the clipboard the way the desktop's file manager copies one.
    virtual void copy_file(const std::string& path, Done done) = 0;
    // True where drag_file runs the desktop's own file drag; the page then hands its drag over to it.
    virtual bool drags_files() const { return false; }
    // Drags the file out from under the pointer, its button still held; `done` once the drag ended,
    // dropped or not.
    virtual void drag_file(const std::string& /*path*/, Done done) {
        done(std::unexpected(std::string("Service indisponible : file-transfer.")));
    }
};

// The page's remembered settings, one JSON object kept between runs. UI thread.
class PreferencesService : public Service {
  public:
    std::string_view name() const override { return "preferences"; }
    // The stored object; nullopt when there is none or it cannot be used (damaged, unknown, too large).
    virtual std::optional<nlohmann::json> load() = 0;
    // Errors: the system's text.
    virtual std::expected<void, std::string> save(const nlohmann::json& object) = 0;
};

// The declared external executable ("binaries/ffmpeg"), found beside our own executable under its base name
// with the platform's suffix. The page can reach no operation of it: only the commands start FFmpeg.
class SidecarService : public Service {
  public:
    explicit SidecarService(std::string declared) : declared_(std::move(declared)) {}
    std::string_view name() const override { return "sidecar"; }
    // Errors: our own location cannot be determined.
    std::expected<void, std::string> start() override;

  private:
    std::string declared_;
};

// Implemented by the backend in use (gtk/: the file manager over D-Bus, GtkFileChooserNative).
std::unique_ptr<OpenerService> native_opener();
std::unique_ptr<DialogService> native_dialogs();
std::unique_ptr<FileTransferService> native_file_transfer();

}  // namespace zafro::shell

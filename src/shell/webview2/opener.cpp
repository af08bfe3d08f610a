#include <shlobj.h>

#include <memory>
#include <string>

#include "platform/windows_errors.hpp"
#include "platform/windows_long_paths.hpp"
#include "platform/windows_text.hpp"
#include "shell/services.hpp"
#include "shell/webview2/deferred.hpp"

namespace zafro::shell::webview2 {
namespace {

struct Job {
    std::wstring path;
    std::string shown;  // as the page gave it, for the error text
    Done done;
};

void reveal_now(Job& job) {
    if (GetFileAttributesW(platform::long_path(job.path).c_str()) == INVALID_FILE_ATTRIBUTES)
        return job.done(std::unexpected("Fichier introuvable : " + job.shown));
    // SHParseDisplayName takes paths past MAX_PATH, where ILCreateFromPathW stops; the older call stays as a
    // fallback for shells that refuse to parse one (wine's, now and then).
    PIDLIST_ABSOLUTE item = nullptr;
    const HRESULT parsed = SHParseDisplayName(job.path.c_str(), nullptr, &item, 0, nullptr);
    if (FAILED(parsed)) item = nullptr;
    if (item == nullptr) item = ILCreateFromPathW(job.path.c_str());
    // The file is there: a shell that cannot name it (wine's past MAX_PATH) fails, the file is not missing.
    if (item == nullptr)
        return job.done(std::unexpected("L'explorateur n'a pas pu afficher le fichier : " +
                                        platform::error_text(FAILED(parsed) ? parsed : E_FAIL) + "."));
    // The folder opens with the file selected in it.
    const HRESULT shown = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ILFree(item);
    if (FAILED(shown))
        return job.done(std::unexpected(
            "L'explorateur n'a pas pu afficher le fichier : " + platform::error_text(shown) + "."));
    job.done({});
}

class Opener final : public OpenerService {
  public:
    void reveal(const std::string& path, Done done) override {
        std::wstring wide = platform::wide_from_utf8(path);
        for (auto& c : wide)
            if (c == L'/') c = L'\\';
        // Run from the thread's message loop, not inside the web view's event that asked for it: Explorer's
        // calls may pump messages, and the web view does not support re-entrancy in its handlers.
        auto job = std::make_shared<Job>(std::move(wide), path, std::move(done));
        if (!run_from_message_loop([job] { reveal_now(*job); })) reveal_now(*job);
    }
};

}  // namespace
}  // namespace zafro::shell::webview2

namespace zafro::shell {
std::unique_ptr<OpenerService> native_opener() {
    return std::make_unique<webview2::Opener>();
}
}  // namespace zafro::shell

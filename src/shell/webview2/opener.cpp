#include <shlobj.h>

#include <string>

#include "platform/windows_text.hpp"
#include "shell/services.hpp"

namespace zafro::shell::webview2 {
namespace {

class Opener final : public OpenerService {
  public:
    void reveal(const std::string& path, Done done) override {
        std::wstring wide = platform::wide_from_utf8(path);
        for (auto& c : wide)
            if (c == L'/') c = L'\\';
        if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
            return done(std::unexpected(std::string("Fichier introuvable : ") + path));
        PIDLIST_ABSOLUTE item = ILCreateFromPathW(wide.c_str());
        if (item == nullptr) return done(std::unexpected(std::string("Fichier introuvable : ") + path));
        // The folder opens with the file selected in it.
        const HRESULT shown = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
        ILFree(item);
        if (FAILED(shown))
            return done(std::unexpected("L'explorateur n'a pas pu afficher le fichier (" +
                                        std::to_string(static_cast<unsigned long>(shown)) + ")."));
        done({});
    }
};

}  // namespace
}  // namespace zafro::shell::webview2

namespace zafro::shell {
std::unique_ptr<OpenerService> native_opener() {
    return std::make_unique<webview2::Opener>();
}
}  // namespace zafro::shell

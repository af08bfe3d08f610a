/*
 * Drives the real application from a test that has no main loop of its own. application() builds
 * it on first use and records its web view, which page() then uses to run JavaScript. GTK and
 * WebKit make progress only while the default main context is iterated, so every wait here goes
 * through pump_until(). Setup failures abort the process, as no test could go on without the
 * shell.
 */
#include "harness.hpp"

#include <unistd.h>

#include <cstdlib>

#include "app/application.hpp"

namespace zafro::shell::testing {
namespace {
// Set by application() and read by page(), so application() has to be called first.
WebKitWebView* current_view = nullptr;
}

gtk::Application& application() {
    static gtk::Application* app = [] {
        if (!gtk_init_check(nullptr, nullptr)) std::abort();
        static ShellParts parts = app::application_parts(app::product_services(builtin_config()));
        // The services are started before the application that uses them is created.
        for (auto& service : parts.services)
            if (!service->start()) std::abort();
        auto created = gtk::Application::create(parts, builtin_config());
        if (!created) std::abort();
        current_view = (*created)->web_view();
        // Ownership is given up on purpose: the object lives until the process ends and its
        // destructor does not run.
        return created->release();
    }();
    // This static must follow the first one, because page() needs the view recorded there. The
    // page counts as ready once its readyAnswer resolves to an object with "ok".
    static const bool ready = pump_until([] {
        auto answer = page("return window.readyAnswer ? await window.readyAnswer : null;");
        return answer && answer->is_object() && answer->contains("ok");
    });
    (void)ready;
    return *app;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Each round handles the pending events without blocking, asks the condition, then sleeps for
    // 2 ms. With a limit of zero the condition is not asked at all and the answer is false.
    while (std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        if (done()) return true;
        g_usleep(2000);
    }
    return false;
}

void pump_for(std::chrono::milliseconds time) {
    // The condition is never true, so the loop runs for the full time.
    pump_until([] { return false; }, time);
}

std::expected<nlohmann::json, std::string> page(const std::string& body, const nlohmann::json& args) {
    struct Call {
        bool finished = false;
        // This text is what the caller gets if the callback has not run within 30 seconds.
        std::expected<nlohmann::json, std::string> result = std::unexpected(std::string("no answer"));
    } call;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // Each argument becomes a variable in the script. Values must be JSON strings, since
    // get<std::string>() throws for any other type.
    for (const auto& [key, value] : args.items())
        g_variant_builder_add(&builder, "{sv}", key.c_str(),
                              g_variant_new_string(value.get<std::string>().c_str()));
    WebKitWebView* view = current_view;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            auto& call = *static_cast<Call*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object),
                                                                                    result, &error);
            if (value == nullptr) {
                call.result = std::unexpected(std::string(error ? error->message : "failed"));
                g_clear_error(&error);
            } else {
                // Undefined has no JSON form and is answered as null. Text that does not parse
                // gives a discarded value instead of an exception.
                gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                call.result = text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
                g_free(text);
                g_object_unref(value);
            }
            call.finished = true;
        },
        &call);
    pump_until([&] { return call.finished; }, std::chrono::seconds(30));
    return call.result;
}

ScratchDir::ScratchDir() {
    // mkdtemp writes the final name over the X's in this very string, so the path is taken from it
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zafro shell test XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path make_video(const std::filesystem::path& path) {
    // Keeps the text alive while argv points into it.
    const std::string output = path.string();
    const char* argv[] = {"/usr/bin/ffmpeg",
                          "-hide_banner",
                          "-loglevel",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc2=size=320x240:rate=30:duration=2",
                          "-c:v",
                          "libx264",
                          "-preset",
                          "veryfast",
                          "-pix_fmt",
                          "yuv420p",
                          output.c_str(),
                          nullptr};
    gint status = 0;
    // Two failures are told apart from success here: ffmpeg could not be started, or it ran and
    // ended with a non-zero status.
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) ||
        status != 0)
        std::abort();
    return path;
}

}  // namespace zafro::shell::testing

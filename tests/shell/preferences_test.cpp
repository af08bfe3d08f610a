// The remembered settings: the file in the configuration folder, what reads as nothing stored, the
// replace in one step, and the two bridge operations over it.
#include "shell/preferences.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/paths.hpp"
#include "shell/bridge.hpp"

namespace zafro::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the file store against real entries on disk, in a new temporary folder for each test, then
// runs the same store behind a bridge. A test plants bytes, a link, a pipe or a mode at the
// settings path, calls load or save, and checks the disk as well as the answer. The folder that
// holds the settings file is not made in advance: either the first save makes it, or a test does
// so beforehand to control its state.
class Preferences : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X in place, so it needs a writable string; afterwards the
        // string holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "zafro-preferences-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = dir_ / "zafro-gif" / "preferences.json";
    }
    // The mode goes back to 0700 before the removal: a test that stopped early may leave the
    // folder at 0500, where entries cannot be deleted without root.
    void TearDown() override {
        ::chmod((dir_ / "zafro-gif").c_str(), 0700);
        fs::remove_all(dir_);
    }
    // The temporary stream closes at the end of its statement, so the bytes are in the file before
    // the next load.
    void put(const std::string& bytes) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Reads past the store, so a test sees the wrapper that load strips off.
    std::string read() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Sorted because directory iteration has no fixed order. Any temporary file a save left behind
    // shows up as an extra name.
    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(file_.parent_path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
    fs::path file_;
};

const json sample = json::parse(R"({"format":"apng","gif":{"fps":12,"dither":"bayer"},"sizeLimit":2097152,
                                   "folders":{"open":"/home/u/Vidéos","save":"/home/u/Images"}})");

TEST_F(Preferences, SavedThenLoadedInAVersionedFileForUsAlone) {
    FilePreferences store(file_);
    EXPECT_EQ(store.load(), std::nullopt) << "nothing stored yet";
    ASSERT_TRUE(store.save(sample));
    EXPECT_EQ(store.load(), sample);
    const json written = json::parse(read());
    // On disk the settings sit inside an object with a version number; load answers only the inner
    // object. Comparing parsed values leaves spacing and key order free.
    EXPECT_EQ(written, (json{{"version", 1}, {"preferences", sample}}));
    struct stat info {};
    ASSERT_EQ(::stat(file_.parent_path().c_str(), &info), 0);
    // With a umask of 022, default creation would give 0755 here and 0644 for the file, so both
    // checks need modes chosen on purpose.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second save replaces the whole file and leaves nothing else beside it.
    ASSERT_TRUE(store.save(json{{"format", "gif"}}));
    EXPECT_EQ(store.load(), (json{{"format", "gif"}}));
    EXPECT_EQ(folder(), (std::vector<std::string>{"preferences.json"}));
}

TEST_F(Preferences, AnythingButOurOwnFileReadsAsNothingStored) {
    // The cut-short row drops the last three characters, a quote and two braces, so its text ends
    // inside the string "gif".
    const std::string good = R"({"version":1,"preferences":{"format":"gif"}})";
    // The value alone is as long as the limit, so the file around it exceeds the limit whatever
    // its number.
    const std::string big_value(preferences_size_limit, 'x');
    const struct {
        const char* label;
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() - 3)},
        {"not JSON", "format=gif\n"},
        {"invalid UTF-8 in a string", "{\"version\":1,\"preferences\":{\"a\":\"\xff\"}}"},
        {"an array", "[1,2]"},
        {"no version", R"({"preferences":{"format":"gif"}})"},
        {"a later version", R"({"version":2,"preferences":{"format":"gif"}})"},
        {"the version as text", R"({"version":"1","preferences":{"format":"gif"}})"},
        {"a fractional version", R"({"version":1.5,"preferences":{"format":"gif"}})"},
        {"preferences not an object", R"({"version":1,"preferences":["gif"]})"},
        {"too deep", R"({"version":1,"preferences":)" + std::string(100, '[') + std::string(100, ']') + "}"},
        {"over the size cap", R"({"version":1,"preferences":{"a":")" + big_value + "\"}}"},
    };
    // One store serves all rows while the file changes behind it, so an answer remembered from an
    // earlier load or save would fail here.
    FilePreferences store(file_);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        put(row.bytes);
        EXPECT_EQ(store.load(), std::nullopt);
        // The next save puts a good file in its place.
        ASSERT_TRUE(store.save(sample));
        EXPECT_EQ(store.load(), sample);
    }
    put(good);
    EXPECT_EQ(store.load(), (json{{"format", "gif"}})) << "the good file itself is read";
}

TEST_F(Preferences, ALinkOrNoFileInItsPlaceIsNeitherReadNorFollowed) {
    FilePreferences store(file_);
    fs::create_directories(file_.parent_path());
    // The target holds valid settings, so an empty answer can only come from refusing the link,
    // not from bad contents.
    const auto elsewhere = dir_ / "elsewhere.json";
    std::ofstream(elsewhere) << R"({"version":1,"preferences":{"format":"gif"}})";
    fs::create_symlink(elsewhere, file_);
    EXPECT_EQ(store.load(), std::nullopt);
    ASSERT_TRUE(store.save(sample));
    EXPECT_FALSE(fs::is_symlink(file_)) << "the link itself is replaced";
    EXPECT_EQ(store.load(), sample);
    std::ifstream kept(elsewhere);
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_EQ(text.str(), R"({"version":1,"preferences":{"format":"gif"}})")
        << "the link's target was written";

    fs::remove(file_);
    // A plain open of a pipe for reading blocks until a writer comes, so a load that did this
    // would hang the test.
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    EXPECT_EQ(store.load(), std::nullopt) << "a pipe must neither be read nor wait";
    fs::remove(file_);
    fs::create_directory(file_);
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_FALSE(store.save(sample)) << "a folder is not replaced";
}

// Only the folder a save makes is made ours alone; one already there keeps its mode, through a link too.
TEST_F(Preferences, ASaveNeverChangesTheModeOfAFolderItDidNotMake) {
    const fs::path elsewhere = dir_ / "ailleurs";
    struct Case {
        const char* label;
        mode_t mode;
        bool linked;
    };
    for (const auto& c : {Case{"a link to a shared folder", 0755, true},
                          Case{"a read-only folder", 0500, false}, Case{"an open folder", 0775, false}}) {
        SCOPED_TRACE(c.label);
        // Removing a link leaves its target alone, so the linked folder needs a removal of its
        // own.
        fs::remove_all(file_.parent_path());
        fs::remove_all(elsewhere);
        const fs::path real = c.linked ? elsewhere : file_.parent_path();
        fs::create_directories(real);
        // Set explicitly because the umask trims creation modes: 0777 under 022 gives 0755, never
        // the 0775 of the last case.
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        if (c.linked) fs::create_directory_symlink(elsewhere, file_.parent_path());
        FilePreferences store(file_);
        const bool saved = store.save(sample).has_value();
        struct stat info {};
        ASSERT_EQ(::stat(real.c_str(), &info), 0);
        // The wider mask also catches a set-user-ID, set-group-ID or sticky bit gained during the
        // save.
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        // Root writes even into the read-only folder.
        if (c.mode & 0200 || ::geteuid() == 0) {
            // 0755 and 0775 contain the 0200 bit and 0500 does not, so without root the read-only
            // case checks the mode alone.
            EXPECT_TRUE(saved);
        }
        ::chmod(real.c_str(), 0700);
    }
}

TEST_F(Preferences, AFailedSaveKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    FilePreferences store(file_);
    ASSERT_TRUE(store.save(sample));
    ::chmod(file_.parent_path().c_str(), 0500);
    // At 0500 no entry can be added or replaced, yet the 0600 file itself stays writable: a save
    // that wrote in place would succeed and fail this check.
    EXPECT_FALSE(store.save(json{{"format", "gif"}}));
    ::chmod(file_.parent_path().c_str(), 0700);
    EXPECT_EQ(store.load(), sample);
    EXPECT_EQ(folder(), (std::vector<std::string>{"preferences.json"}));
}

TEST_F(Preferences, TheFolderIsTheUsersConfigurationFolder) {
    const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, since a later setenv may invalidate what getenv returned. The old pointer
    // then only tells set from unset.
    const std::string saved_xdg = old_xdg ? old_xdg : "";
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", "/home/quelqu'un", 1);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    EXPECT_EQ(platform::config_dir(), dir_);
    ::setenv("XDG_CONFIG_HOME", "relatif/config", 1);  // ignored, as the XDG rules say
    EXPECT_EQ(platform::config_dir(), fs::path("/home/quelqu'un/.config"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::config_dir(), fs::path("/home/quelqu'un/.config"));
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    // The variable points into the fixture's folder again, so this save lands there and is removed
    // with it.
    auto store = user_preferences();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->save(sample));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "zafro-gif" / "preferences.json"));
    // A variable that was unset is unset again, not left empty, because later tests in this
    // process share the environment.
    if (old_xdg)
        ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    if (old_home)
        ::setenv("HOME", saved_home.c_str(), 1);
    else
        ::unsetenv("HOME");
}

class NoHost final : public BridgeHost {
  public:
    // Runs the work inline, so an answer posted this way arrives without a main loop.
    void post_to_ui(std::function<void()> work) override { work(); }
    void run_in_page(const std::string&) override {}
};

TEST_F(Preferences, TheBridgeLoadsAndSavesThroughItsTwoOperations) {
    NoHost host;
    FilePreferences store(file_);
    Bridge bridge(host, nullptr, nullptr, nullptr, &store);
    // Turns the callback into a return value, which requires the answer to come before handle
    // returns. If none does, the caller gets an error to compare instead of an empty optional.
    const auto call = [&](const json& request) {
        std::optional<Outcome> answer;
        bridge.handle(request.dump(), true, [&](Outcome outcome) { answer = std::move(outcome); });
        return answer.value_or(Outcome(std::unexpected(std::string("never answered"))));
    };
    // Nothing stored is a success carrying the JSON text null, the same text a completed save
    // answers.
    EXPECT_EQ(call({{"cmd", "preferences_load"}, {"args", json::object()}}), Outcome("null"));
    EXPECT_EQ(call({{"cmd", "preferences_save"}, {"args", {{"preferences", sample}}}}), Outcome("null"));
    const auto loaded = call({{"cmd", "preferences_load"}, {"args", json::object()}});
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(json::parse(*loaded), sample);

    // In order: no settings at all, null, an array, a string, and an object whose one value
    // already fills the size limit.
    const json refused[] = {
        json::object(),
        {{"preferences", nullptr}},
        {{"preferences", json::array({1})}},
        {{"preferences", "format=gif"}},
        {{"preferences", {{"big", std::string(preferences_size_limit, 'x')}}}},
    };
    for (const auto& args : refused) {
        // Cut to 60 characters to keep the oversized row out of the failure output.
        SCOPED_TRACE(args.dump().substr(0, 60));
        const auto answer = call({{"cmd", "preferences_save"}, {"args", args}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().starts_with("Arguments invalides pour preferences_save"))
            << answer.error();
    }
    EXPECT_EQ(json::parse(read())["preferences"], sample) << "a refused save wrote nothing";

    // Built without a store: the operation must then answer an error naming the absent service.
    Bridge without(host, nullptr, nullptr);
    std::optional<Outcome> answer;
    without.handle(R"({"cmd":"preferences_load","args":{}})", true, [&](Outcome o) { answer = o; });
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_EQ(answer->error(), "Service indisponible : preferences.");
}

TEST(Requests, OpenDialogStartsInAnAbsoluteFolder) {
    auto open = read_open_request(json::parse(R"({"folder":"/home/u/Vidéos"})"));
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->folder, "/home/u/Vidéos");
    // Null and an absent key both mean no starting folder, whereas a relative path or a number
    // refuses the whole request.
    EXPECT_EQ(read_open_request(json::parse(R"({"folder":null})")).value().folder, std::nullopt);
    EXPECT_EQ(read_open_request(json::object()).value().folder, std::nullopt);
    EXPECT_FALSE(read_open_request(json::parse(R"({"folder":"Vidéos"})")).has_value());
    EXPECT_FALSE(read_open_request(json::parse(R"({"folder":3})")).has_value());
}

}  // namespace
}  // namespace zafro::shell

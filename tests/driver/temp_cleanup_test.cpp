#include "app/temp_cleanup.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "ffmpeg/export/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "test_support/environment.hpp"
#include "test_support/programs.hpp"

namespace {

namespace fs = std::filesystem;

const std::string gone = std::to_string(zafro::testing::pid_not_running);

struct StoppedAtTheEnd {
    zafro::platform::SpawnedChild& child;
    ~StoppedAtTheEnd() {
        child.handle.kill();
        while (child.events.next()) {
        }
        zafro::platform::wait_for_all_children();
    }
};

// Made as private_temp_dir makes its folder: for us alone.
void private_folder(const fs::path& path) {
    fs::create_directory(path);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

class TempCleanup : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(ZAFRO_BIN_DIR) / "temp-cleanup-test";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        temp_ = std::make_unique<zafro::testing::ScopedTempFolder>(dir_);
    }
    void TearDown() override {
        temp_.reset();
        fs::remove_all(dir_);
    }
    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
    static std::set<std::string> left_in(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    std::set<std::string> left() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
        return names;
    }

    fs::path dir_;
    std::unique_ptr<zafro::testing::ScopedTempFolder> temp_;
};

TEST_F(TempCleanup, RemovesOnlyFilesOfProcessesThatNoLongerRun) {
    ASSERT_FALSE(zafro::platform::process_is_running(zafro::testing::pid_not_running));
    // Another running copy: a child of ours that sleeps until the clean-up is done.
    auto other =
        zafro::platform::spawn({zafro::testing::built_program("zafro-test-child"), {"sleep", "60000"}});
    ASSERT_TRUE(other) << other.error();
    // Stopped and reaped on every way out, so no sleeper outlives the test holding its output pipes.
    const StoppedAtTheEnd stop_other{*other};
    const std::string own = std::to_string(zafro::platform::process_id());
    const std::string running = std::to_string(other->handle.pid());
    const std::set<std::string> stale = {
        "zafro-gif-" + gone + "-0.gif",
        "zafro-gif-" + gone + "-17.png",
        "zafro-gif-" + gone + "-3-alpha.png",
    };
    const std::set<std::string> kept = {
        "zafro-gif-" + own + "-0.gif",            // ours
        "zafro-gif-" + running + "-4-alpha.png",  // another running copy
        "zafro-gif-0" + gone + "-0.gif",          // leading zero in the pid
        "zafro-gif-" + gone + "-01.gif",          // leading zero in the counter
        "zafro-gif-" + gone + "-0.gif.part",      // other suffix
        "zafro-gif-" + gone + "-0.jpg",
        "zafro-gif-" + gone + "-0-alpha.gif",
        "zafro-gif-" + gone + ".gif",  // no counter
        "zafro-gif-" + gone + "-x.gif",
        "zafro-gif-" + gone + "-1-2.gif",
        "zafro-gif--0.gif",
        "zafro-gif-0-0.gif",  // pid 0 is no process of ours
        "zafro-gif-+" + gone + "-0.gif",
        "Zafro-gif-" + gone + "-7.gif",  // own counter: on a case-blind disk -0 would be the stale file
        "autre-" + gone + "-0.gif",
        "zafro-gif-" + gone + "-0 .gif",
    };
    for (const auto& name : stale) touch(name);
    for (const auto& name : kept) touch(name);
    fs::create_directory(dir_ / ("zafro-gif-" + gone + "-5.gif"));  // a folder, not a file
    std::error_code linked;
    fs::create_symlink(dir_ / "autre-cible", dir_ / ("zafro-gif-" + gone + "-6.png"), linked);
#ifdef _WIN32
    // Windows lets only privileged users make symbolic links, and wine makes none: then that row is left out.
    if (linked) std::cout << "no symbolic link here (" << linked.message() << "): that row is not checked\n";
#else
    ASSERT_FALSE(linked) << linked.message();
#endif
    touch("autre-cible");

    zafro::app::remove_stale_temp_files();
    EXPECT_TRUE(zafro::platform::process_is_running(other->handle.pid()));  // its files had to stay

    std::set<std::string> expected = kept;
    expected.insert("zafro-gif-" + gone + "-5.gif");
    if (!linked) expected.insert("zafro-gif-" + gone + "-6.png");
    expected.insert("autre-cible");
    EXPECT_EQ(left(), expected);
}

// A dead process's journal names the temporary destination files of its unfinished exports, anywhere on
// disk; only those that still are plain files with its exact naming pattern go.
TEST_F(TempCleanup, JournalOfADeadProcessRemovesOnlyItsOwnTemporaryDestinations) {
    const fs::path elsewhere = dir_ / "destination";
    fs::create_directories(elsewhere);
    const auto at = [&](const std::string& name) { return elsewhere / name; };
    const std::set<std::string> removed = {".zafro-gif-" + gone + "-0.gif", ".zafro-gif-" + gone + "-3.apng",
                                           ".zafro-gif-" + gone + "-12.PNG"};
    const std::set<std::string> kept = {
        ".zafro-gif-" + gone + "-1.mp4",   // not one of our extensions
        "zafro-gif-" + gone + "-2.gif",    // no leading dot
        ".zafro-gif-12345-4.gif",          // another process's
        ".zafro-gif-" + gone + "-05.gif",  // leading zero
        "anim.gif",                        // the user's file
        ".zafro-gif-" + gone + "-6.gif.part",
    };
    std::string journal;
    for (const auto& name : removed) {
        std::ofstream(at(name)) << "x";
        journal += zafro::platform::path_text(at(name)) + "\n";
    }
    for (const auto& name : kept) {
        std::ofstream(at(name)) << "x";
        journal += zafro::platform::path_text(at(name)) + "\n";
    }
    const std::string folder = ".zafro-gif-" + gone + "-7.gif";
    fs::create_directory(at(folder));
    journal += zafro::platform::path_text(at(folder)) + "\n";
    journal += ".zafro-gif-" + gone + "-8.gif\n";  // relative: nothing to do with the working folder
    std::ofstream(".zafro-gif-" + gone + "-8.gif") << "x";
    journal += zafro::platform::path_text(at(".zafro-gif-" + gone + "-9.gif")) + "\n";  // already gone
    std::error_code linked;
    const std::string link = ".zafro-gif-" + gone + "-10.gif";
    fs::create_symlink(at("anim.gif"), at(link), linked);
    if (!linked) journal += zafro::platform::path_text(at(link)) + "\n";

    // A live process's journal is left alone, with what it lists.
    const std::string own = std::to_string(zafro::platform::process_id());
    // Journals live in their process's private folder.
    const std::string own_folder = "zafro-gif-" + own + "-jOuRn1";
    const std::string gone_folder = "zafro-gif-" + gone + "-jOuRn2";
    private_folder(dir_ / own_folder);
    private_folder(dir_ / gone_folder);
    std::ofstream(at(".zafro-gif-" + own + "-0.gif")) << "x";
    std::ofstream(dir_ / own_folder / ("zafro-gif-" + own + "-0.journal"))
        << zafro::platform::path_text(at(".zafro-gif-" + own + "-0.gif")) << "\n";
    std::ofstream(dir_ / gone_folder / ("zafro-gif-" + gone + "-3.journal"), std::ios::binary) << journal;

    zafro::app::remove_stale_temp_files();

    std::set<std::string> there;
    for (const auto& entry : fs::directory_iterator(elsewhere))
        there.insert(entry.path().filename().string());
    std::set<std::string> expected = kept;
    expected.insert(folder);
    expected.insert(".zafro-gif-" + own + "-0.gif");
    if (!linked) expected.insert(link);
    EXPECT_EQ(there, expected);
    EXPECT_EQ(left(), (std::set<std::string>{"destination", own_folder}));
    EXPECT_TRUE(fs::exists(dir_ / own_folder / ("zafro-gif-" + own + "-0.journal")));
    EXPECT_TRUE(fs::exists(".zafro-gif-" + gone + "-8.gif"));
    fs::remove(".zafro-gif-" + gone + "-8.gif");
}

TEST_F(TempCleanup, RemovesPrivateFoldersOfProcessesThatNoLongerRun) {
    auto other =
        zafro::platform::spawn({zafro::testing::built_program("zafro-test-child"), {"sleep", "60000"}});
    ASSERT_TRUE(other) << other.error();
    const StoppedAtTheEnd stop_other{*other};
    const std::string own = std::to_string(zafro::platform::process_id());
    const std::string running = std::to_string(other->handle.pid());
    const fs::path outside = dir_ / "autre-dossier";
    fs::create_directory(outside);
    std::ofstream(outside / "à garder.gif") << "x";
    const auto folder = [&](const std::string& name) {
        private_folder(dir_ / name);
        std::ofstream(dir_ / name / ("zafro-gif-" + gone + "-0.gif")) << "x";
        return name;
    };
    const std::set<std::string> stale = {folder("zafro-gif-" + gone + "-aB3xY9"),
                                         folder("zafro-gif-" + gone + "-000000")};
    // A stale folder holding a link: the link goes, what it points to stays.
    std::error_code linked;
    fs::create_symlink(outside / "à garder.gif", dir_ / ("zafro-gif-" + gone + "-aB3xY9") / "lien", linked);
    const std::set<std::string> kept = {
        folder("zafro-gif-" + own + "-aB3xY9"),      // ours
        folder("zafro-gif-" + running + "-aB3xY9"),  // another running copy's
        folder("zafro-gif-" + gone + "-aB3xY"),      // five letters
        folder("zafro-gif-" + gone + "-aB3xY9z"),    // seven
        folder("zafro-gif-" + gone + "-aB3.Y9"),
        folder("zafro-gif-" + gone + "-aB-xY9"),
        folder("zafro-gif-0" + gone + "-aB3xY9"),
        folder("zafro-gif-0-aB3xY9"),
        folder("Zafro-gif-" + gone + "-CaSe00"),  // own letters: on a case-blind disk it would be a stale one
        "autre-dossier",
    };
    // A link named like a stale folder is left, and so is the folder it points to.
    std::error_code folder_linked;
    fs::create_directory_symlink(outside, dir_ / ("zafro-gif-" + gone + "-LiEn00"), folder_linked);

    zafro::app::remove_stale_temp_files();
    EXPECT_TRUE(zafro::platform::process_is_running(other->handle.pid()));

    std::set<std::string> expected = kept;
    if (!folder_linked) expected.insert("zafro-gif-" + gone + "-LiEn00");
    EXPECT_EQ(left(), expected);
    EXPECT_TRUE(fs::exists(outside / "à garder.gif"));
    for (const auto& name : kept) {
        if (name != "autre-dossier") {
            EXPECT_TRUE(fs::exists(dir_ / name / ("zafro-gif-" + gone + "-0.gif"))) << name;
        }
    }
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / name))) << name;
    if (linked)
        std::cout << "no symbolic link here (" << linked.message() << "): the link row is not checked\n";
}

#ifndef _WIN32
// A journal line as the export writes it keeps every byte of a folder's name, a line feed or a '%' too; a
// line that does not decode names nothing.
TEST_F(TempCleanup, JournalLinesKeepEveryByteOfTheNames) {
    std::string every_byte;
    for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
    for (const std::string& text : {every_byte, std::string("%0A%25"), std::string("\n\r%")}) {
        const std::string line = zafro::ffmpeg::journal_line(text);
        EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos);
        EXPECT_EQ(zafro::ffmpeg::journal_entry(line), text);
    }
    for (const char* bad : {"%", "%4", "%G1", "a%zz"})
        EXPECT_EQ(zafro::ffmpeg::journal_entry(bad), std::nullopt) << bad;

    const fs::path beside = dir_ / "destinations";
    std::string journal;
    std::vector<fs::path> cleaned;
    for (const char* folder : {"ligne\nsuivante", "retour\r", "cent %41 pour cent"}) {
        const fs::path staging = beside / folder / ".zafro-gif-NoM123";
        fs::create_directories(staging.parent_path());
        private_folder(staging);
        std::ofstream(staging / "zafro-gif.gif") << "x";
        cleaned.push_back(staging);
        journal += zafro::ffmpeg::journal_line(zafro::platform::path_text(staging)) + "\n";
    }
    journal += "%4\n";  // a line cut short is skipped, the others still read
    const std::string folder = "zafro-gif-" + gone + "-OcTeT1";
    private_folder(dir_ / folder);
    std::ofstream(dir_ / folder / ("zafro-gif-" + gone + "-0.journal"), std::ios::binary) << journal;

    zafro::app::remove_stale_temp_files();

    for (const auto& staging : cleaned) EXPECT_FALSE(fs::exists(staging)) << staging;
    EXPECT_FALSE(fs::exists(dir_ / folder));
}

// What another local user can plant in a shared temporary folder, and what a journal may list: only our own
// 0700 folders of dead processes that hold no lock are cleaned, a journal is read only when it is a small
// regular file of ours, and what it lists goes only when it is our staged file in our private folder.
TEST_F(TempCleanup, PlantedFoldersJournalsAndListedFilesAreNotTrusted) {
    const bool root = ::geteuid() == 0;
    if (!root) std::cout << "not root: the rows with another user's files are left out\n";
    const uid_t other = 54321;
    const fs::path beside = dir_ / "destinations";
    fs::create_directories(beside);
    // A private folder beside a destination, with the staged file in it.
    const auto staging = [&](const std::string& name) {
        private_folder(beside / name);
        std::ofstream(beside / name / "zafro-gif.gif") << "x";
        return beside / name;
    };
    const auto journal_of = [&](const std::string& folder, const std::string& text) {
        private_folder(dir_ / folder);
        std::ofstream(dir_ / folder / ("zafro-gif-" + gone + "-0.journal"), std::ios::binary) << text;
    };
    const auto line = [](const fs::path& path) { return zafro::platform::path_text(path) + "\n"; };

    // Listed by a trusted journal.
    const fs::path cleaned = staging(".zafro-gif-AbC123");
    const fs::path with_other_file = staging(".zafro-gif-AbC124");
    std::ofstream(with_other_file / "photo.gif") << "x";
    const fs::path open_mode = staging(".zafro-gif-AbC125");
    fs::permissions(open_mode, fs::perms::all, fs::perm_options::replace);
    const fs::path outside = dir_ / "ailleurs";
    fs::create_directories(outside);
    std::ofstream(outside / "zafro-gif.gif") << "x";
    fs::create_directory_symlink(outside, beside / ".zafro-gif-LiEn00");
    const fs::path linked_file = dir_ / "cible.gif";
    std::ofstream(linked_file) << "x";
    private_folder(beside / ".zafro-gif-AbC126");
    fs::create_symlink(linked_file, beside / ".zafro-gif-AbC126" / "zafro-gif.gif");
    const fs::path foreign_folder = staging(".zafro-gif-AbC127");
    const fs::path foreign_file = staging(".zafro-gif-AbC128");
    if (root) {
        ASSERT_EQ(::chown(foreign_folder.c_str(), other, other), 0);
        ASSERT_EQ(::chown((foreign_file / "zafro-gif.gif").c_str(), other, other), 0);
    }
    journal_of("zafro-gif-" + gone + "-TrUst1",
               line(cleaned) + line(with_other_file) + line(open_mode) + line(beside / ".zafro-gif-LiEn00") +
                   line(beside / ".zafro-gif-AbC126") + line(foreign_folder) + line(foreign_file) +
                   line(beside / "ordinaire.gif"));
    std::ofstream(beside / "ordinaire.gif") << "x";

    // Journals that must not be read: each lists a folder that would otherwise go.
    const fs::path after_sparse = staging(".zafro-gif-SpArSe");
    journal_of("zafro-gif-" + gone + "-SpArSe", line(after_sparse));
    fs::resize_file(dir_ / ("zafro-gif-" + gone + "-SpArSe") / ("zafro-gif-" + gone + "-0.journal"),
                    1ull << 30);
    private_folder(dir_ / ("zafro-gif-" + gone + "-FiFo00"));
    ASSERT_EQ(
        ::mkfifo((dir_ / ("zafro-gif-" + gone + "-FiFo00") / ("zafro-gif-" + gone + "-0.journal")).c_str(),
                 0600),
        0);
    const fs::path after_foreign_journal = staging(".zafro-gif-FoReIg");
    journal_of("zafro-gif-" + gone + "-FoReIg", line(after_foreign_journal));
    if (root) {
        const fs::path planted =
            dir_ / ("zafro-gif-" + gone + "-FoReIg") / ("zafro-gif-" + gone + "-0.journal");
        ASSERT_EQ(::chown(planted.c_str(), other, other), 0);
    }

    // Folders that are not ours to clean, each with a journal listing a folder that would otherwise go.
    std::vector<fs::path> kept_listed;
    const auto kept_folder = [&](const std::string& name) {
        kept_listed.push_back(staging(".zafro-gif-K" + name.substr(name.size() - 5)));
        journal_of(name, line(kept_listed.back()));
        return name;
    };
    const std::string open_folder = kept_folder("zafro-gif-" + gone + "-OpEn00");
    fs::permissions(dir_ / open_folder, fs::perms::all, fs::perm_options::replace);
    const std::string locked = kept_folder("zafro-gif-" + gone + "-LoCk00");
    // A live copy in another pid namespace: its pid means nothing here, its lock does.
    const int held = ::open((dir_ / locked).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    std::string foreign;
    if (root) {
        foreign = kept_folder("zafro-gif-" + gone + "-AuTrE0");
        ASSERT_EQ(::chown((dir_ / foreign).c_str(), other, other), 0);
    }

    zafro::app::remove_stale_temp_files();
    ::close(held);

    EXPECT_FALSE(fs::exists(cleaned));
    EXPECT_EQ(left_in(with_other_file), (std::set<std::string>{"photo.gif"}));
    EXPECT_TRUE(fs::exists(open_mode / "zafro-gif.gif"));
    EXPECT_TRUE(fs::exists(outside / "zafro-gif.gif"));
    EXPECT_TRUE(fs::exists(linked_file));
    EXPECT_TRUE(fs::exists(beside / "ordinaire.gif"));
    if (root) {
        EXPECT_TRUE(fs::exists(foreign_folder / "zafro-gif.gif"));
        EXPECT_TRUE(fs::exists(foreign_file / "zafro-gif.gif"));
        EXPECT_TRUE(fs::exists(after_foreign_journal / "zafro-gif.gif"));
    }
    EXPECT_TRUE(fs::exists(after_sparse / "zafro-gif.gif")) << "a 1 GiB journal was read";
    for (const auto& path : kept_listed) EXPECT_TRUE(fs::exists(path / "zafro-gif.gif")) << path;
    std::set<std::string> expected = {"destinations", "ailleurs", "cible.gif", open_folder, locked};
    if (root) expected.insert(foreign);
    EXPECT_EQ(left(), expected);
}
#endif

TEST_F(TempCleanup, NothingToRemoveIsFine) {
    zafro::app::remove_stale_temp_files();
    EXPECT_TRUE(left().empty());
}

}  // namespace

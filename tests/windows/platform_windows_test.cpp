// The Windows platform's own rules: French texts for system error codes, paths past MAX_PATH in our calls
// (wine does not enforce the limit, so these show the \\?\ forms are right, not that they are needed), and
// the replace of a destination that another program holds for a moment.

#include <gtest/gtest.h>
#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <chrono>
#include <cwctype>
#include <fstream>
#include <thread>

#include "platform/files.hpp"
#include "platform/staging_folder.hpp"
#include "platform/windows_errors.hpp"
#include "platform/windows_files.hpp"
#include "platform/windows_long_paths.hpp"
#include "platform/windows_text.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace zafro;

TEST(WindowsErrors, CommonCodesReadAsFrenchSentencesWithTheCodeAfter) {
    struct Row {
        long code;
        const char* sentence;
        const char* code_text;
    };
    const Row rows[] = {
        {ERROR_FILE_NOT_FOUND, "le fichier est introuvable", "0x00000002"},
        {static_cast<long>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), "le fichier est introuvable",
         "0x80070002"},
        {ERROR_PATH_NOT_FOUND, "le dossier est introuvable", "0x00000003"},
        {ERROR_ACCESS_DENIED, "l'accès est refusé", "0x00000005"},
        {static_cast<long>(E_ACCESSDENIED), "l'accès est refusé", "0x80070005"},
        {ERROR_SHARING_VIOLATION, "le fichier est utilisé par un autre programme", "0x00000020"},
        {ERROR_LOCK_VIOLATION, "le fichier est utilisé par un autre programme", "0x00000021"},
        {ERROR_DISK_FULL, "le disque est plein", "0x00000070"},
        {ERROR_HANDLE_DISK_FULL, "le disque est plein", "0x00000027"},
        {ERROR_FILENAME_EXCED_RANGE, "le chemin est trop long", "0x000000CE"},
        {ERROR_INVALID_NAME, "le nom du fichier ou du dossier n'est pas valide", "0x0000007B"},
        {ERROR_WRITE_PROTECT, "le disque est protégé en écriture", "0x00000013"},
        {static_cast<long>(E_OUTOFMEMORY), "la mémoire est insuffisante", "0x8007000E"},
        {ERROR_CANCELLED, "l'opération a été annulée", "0x000004C7"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(platform::error_sentence(row.code), row.sentence) << row.code_text;
        EXPECT_EQ(platform::error_text(row.code),
                  std::string(row.sentence) + " (code " + row.code_text + ")");
        // system_text is the same sentence for the Win32 codes the platform layer reports.
        if (row.code_text[2] == '0') {
            EXPECT_EQ(platform::system_text(static_cast<DWORD>(row.code)), platform::error_text(row.code));
        }
    }
}

TEST(WindowsErrors, AnyOtherCodeStillGetsAFrenchSentenceAndNeverItsDecimalForm) {
    // Codes with no words of ours: the system's French message where it has one, else a general sentence.
    for (long code : {static_cast<long>(E_FAIL), static_cast<long>(0x80040154), 1400L, 0x2EFDL}) {
        const std::string text = platform::error_text(code);
        EXPECT_FALSE(platform::error_sentence(code).empty());
        EXPECT_EQ(text.find(std::to_string(static_cast<unsigned long>(static_cast<DWORD>(code)))),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("(code " + platform::error_code_text(code) + ")"), std::string::npos) << text;
    }
}

TEST(LongPaths, OnlyLongAbsolutePathsTakeThePrefixedForm) {
    const std::wstring long_tail(300, L'a');
    struct Row {
        std::wstring given;
        std::wstring expected;
    };
    const Row rows[] = {
        {L"C:\\court\\fichier.gif", L"C:\\court\\fichier.gif"},
        {L"relatif\\" + long_tail, L"relatif\\" + long_tail},
        {L"C:\\d\\" + long_tail, L"\\\\?\\C:\\d\\" + long_tail},
        {L"C:/d/./x/../" + long_tail, L"\\\\?\\C:\\d\\" + long_tail},
        {L"\\\\serveur\\partage\\" + long_tail, L"\\\\?\\UNC\\serveur\\partage\\" + long_tail},
        {L"\\\\?\\C:\\d\\" + long_tail, L"\\\\?\\C:\\d\\" + long_tail},
    };
    for (const auto& row : rows)
        EXPECT_EQ(platform::long_path(row.given), row.expected) << platform::utf8_from_wide(row.given);
}

// What tells a changed input: written to, or another file put in its place, its version differs.
TEST(Files, TheVersionChangesWithTheContentOrTheFile) {
    zafro::testing::Scratch scratch;
    const auto video = scratch.path() / "vidéo.mp4";
    std::ofstream(video, std::ios::binary) << "premier";
    const auto first = platform::file_version(video);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(platform::file_version(video), first);
    std::ofstream(video, std::ios::binary | std::ios::app) << " et plus";
    const auto grown = platform::file_version(video);
    ASSERT_TRUE(grown.has_value());
    EXPECT_NE(*grown, *first);
    const auto other = scratch.path() / "autre.mp4";
    std::ofstream(other, std::ios::binary) << "premier et plus";
    ASSERT_TRUE(platform::replace_file(other, video).has_value());
    const auto replaced = platform::file_version(video);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_NE(replaced->identity, grown->identity);
    EXPECT_FALSE(platform::file_version(scratch.path() / "absent.mp4").has_value());
    // Only a link (a reparse point) is ever followed by this rule: a plain file is not one.
    EXPECT_FALSE(platform::may_follow_link(video));
}

// A destination and its temporary file 300 characters deep: made, known, and put in place.
TEST(LongPaths, OutputFilesPastMaxPathAreMadeAndReplaced) {
    zafro::testing::Scratch scratch;
    std::wstring folder = scratch.path().wstring();
    while (folder.size() < 290) folder += L"\\dossier-assez-long-é";
    ASSERT_TRUE(std::filesystem::create_directories(platform::long_path(folder)));
    const std::filesystem::path destination = folder + L"\\résultat.gif";
    const std::filesystem::path temp = folder + L"\\.zafro-gif-1-1.gif";
    ASSERT_GT(destination.native().size(), 300u);

    ASSERT_TRUE(platform::create_new_file(temp).has_value());
    EXPECT_TRUE(platform::file_identity(temp).has_value());
    EXPECT_FALSE(platform::create_new_file(temp).has_value());  // exists already
    ASSERT_TRUE(platform::replace_file(temp, destination).has_value());
    EXPECT_TRUE(platform::file_identity(destination).has_value());
    EXPECT_FALSE(platform::file_identity(temp).has_value());
}

// A dot does not hide a name on Windows: the folder the unfinished file is written in carries the attribute
// (a prefix without a dot here, since wine shows dot names as hidden by itself), and the finished file moved
// out of it does not.
TEST(StagingFolder, IsHiddenAndWhatMovesOutOfItIsNot) {
    zafro::testing::Scratch scratch;
    auto staging = platform::StagingFolder::make(scratch.path(), "zafro-essai-");
    ASSERT_TRUE(staging.has_value()) << staging.error();
    const DWORD folder = GetFileAttributesW(staging->path().c_str());
    ASSERT_NE(folder, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(folder & FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(staging->create("sortie.gif").has_value());
    const auto destination = scratch.path() / "résultat.gif";
    ASSERT_TRUE(staging->move_out("sortie.gif", destination).has_value());
    const DWORD file = GetFileAttributesW(destination.c_str());
    ASSERT_NE(file, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(file & FILE_ATTRIBUTE_HIDDEN);
}

struct Held {
    zafro::testing::Scratch scratch;
    std::filesystem::path destination = scratch.path() / u8"résultat.gif";
    std::filesystem::path temp = scratch.path() / ".zafro-gif-1-1.gif";
    Held() {
        std::ofstream(destination, std::ios::binary) << "ancien";
        std::ofstream(temp, std::ios::binary) << "nouveau";
    }
    // Open as a viewer or a scanner keeps it: no sharing of deletion, so it cannot be replaced.
    HANDLE hold() const {
        return CreateFileW(destination.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    }
    std::string contents() const {
        std::ifstream file(destination, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
};

TEST(ReplacingTheDestination, WaitsBrieflyForAnotherProgramToLetGo) {
    Held held;
    HANDLE holder = held.hold();
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        CloseHandle(holder);
    });
    const auto replaced = platform::replace_file(held.temp, held.destination);
    release.join();
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    EXPECT_EQ(held.contents(), "nouveau");
}

TEST(ReplacingTheDestination, ADestinationHeldForLongerFailsInFrenchAfterSeveralSeconds) {
    Held held;
    HANDLE holder = held.hold();
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const auto started = std::chrono::steady_clock::now();
    const auto replaced = platform::replace_file(held.temp, held.destination);
    const auto waited = std::chrono::steady_clock::now() - started;
    CloseHandle(holder);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error(),
              "Le fichier « résultat.gif » est ouvert par un autre programme (OneDrive, un "
              "antivirus, une visionneuse…) : fermez-le ou attendez la fin de sa "
              "synchronisation, puis réessayez.");
    // Long enough for OneDrive's upload of the old file to end.
    EXPECT_GE(waited, std::chrono::seconds(4));
    EXPECT_EQ(held.contents(), "ancien");
}

// A refusal inside a folder Controlled folder access protects names the setting; elsewhere, or for another
// cause, the plain cause.
TEST(FolderRefusal, NamesControlledFolderAccessInsideTheProtectedFolders) {
    PWSTR documents = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents)));
    const std::filesystem::path inside = std::filesystem::path(documents) / L"Vidéos de vacances";
    const std::wstring upper = [&] {
        std::wstring text = inside.native();
        for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
        return text;
    }();
    CoTaskMemFree(documents);
    const std::string marked = "Permission denied (Controlled folder access may protect this folder)";
    struct Case {
        const char* label;
        std::filesystem::path folder;
        DWORD error;
        std::string text;
    };
    for (const Case& c : {
             Case{"inside, refused", inside, ERROR_ACCESS_DENIED, marked},
             Case{"inside, another case of letters", upper, ERROR_ACCESS_DENIED, marked},
             Case{"inside, disk full", inside, ERROR_DISK_FULL, "No space left on device"},
             Case{"elsewhere", L"C:\\Temp\\Documents", ERROR_ACCESS_DENIED, "Permission denied"},
             Case{"a name that only starts the same", inside.parent_path().native() + L"-copie",
                  ERROR_ACCESS_DENIED, "Permission denied"},
         }) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(platform::folder_refusal_text(c.folder, c.error), c.text);
    }
}

TEST(ReplacingTheDestination, AMissingSourceFailsAtOnce) {
    Held held;
    std::filesystem::remove(held.temp);
    const auto started = std::chrono::steady_clock::now();
    const auto replaced = platform::replace_file(held.temp, held.destination);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error(), platform::error_text(ERROR_FILE_NOT_FOUND));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
}

}  // namespace

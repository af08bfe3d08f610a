// The parallel export when one of its mapping runs fails: beside this test the sidecar is a stand-in that
// runs the real FFmpeg, except for the run that maps the fourth chunk, which fails at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/conversion_state.hpp"
#include "core/events.hpp"
#include "ffmpeg/export/export.hpp"
#include "ffmpeg/export/machine.hpp"
#include "ffmpeg/export/parallel_export.hpp"
#include "platform/private_files.hpp"
#include "test_support/environment.hpp"
#include "test_support/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using zafro::testing::utf8_text;

const fs::path fixtures = ZAFRO_DRIVER_FIXTURES;
const fs::path work = fs::path(ZAFRO_BIN_DIR) / "driver-failing-run-tests";

const bool temp_folder_ready = [] {
    fs::remove_all(work);
    fs::create_directories(work / "tmp");
    fs::create_directories(work / "out");
    zafro::testing::set_environment_variable(zafro::testing::temp_variable(), utf8_text(work / "tmp"));
    return true;
}();

// Progress is not what this test looks at.
class QuietEmitter : public zafro::core::EventEmitter {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(utf8_text(entry.path().filename()));
    return names;
}

TEST(ParallelExport, OneFailingMappingRunFailsTheExportWithItsWordsAndLeavesNothing) {
    ASSERT_TRUE(temp_folder_ready);
    zafro::core::ExportOptions o;
    o.input = utf8_text(fixtures / "long.mp4");
    o.output = utf8_text(work / "out" / "export.gif");
    o.format = zafro::core::ExportFormat::gif;
    o.start = 0.5;
    o.end = 5.9;
    o.fps = 12;
    o.width = 480;
    o.colors = 128;
    o.dither = "bayer";
    const auto plan = zafro::ffmpeg::plan_export(
        o, o.end - o.start, zafro::ffmpeg::this_machine(8, zafro::ffmpeg::default_memory_budget()),
        zafro::ffmpeg::frame_look(o));
    ASSERT_TRUE(plan && plan->form == zafro::ffmpeg::ExportForm::parallel)
        << "eight cores take the parallel form";
    ASSERT_GE(plan->chunks.starts.size(), 5u);

    zafro::core::ConversionState state;
    QuietEmitter events;
    const auto exported = zafro::ffmpeg::export_animation(
        o, state, events, zafro::ffmpeg::default_memory_budget(), std::nullopt, 8);
    ASSERT_FALSE(exported) << "a failed run is no success";
    EXPECT_TRUE(exported.error().starts_with(zafro::ffmpeg::conversion_failed_text)) << exported.error();
    EXPECT_NE(exported.error().find("échec simulé du quatrième morceau"), std::string::npos)
        << exported.error();

    EXPECT_FALSE(state.claimed()) << "the next export may start";
    EXPECT_TRUE(names_in(work / "out").empty()) << testing::PrintToString(names_in(work / "out"));
    // Every chunk, piece and palette is gone; only our private folder stays while the process runs.
    const auto own = zafro::platform::private_temp_dir();
    ASSERT_TRUE(own) << own.error();
    EXPECT_TRUE(names_in(*own).empty()) << testing::PrintToString(names_in(*own));
}

}  // namespace

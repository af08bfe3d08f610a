/*
 * Checks how JSON becomes an export record, and how video information and progress become JSON
 * text. The export tests start from one valid object, change a few keys of a fresh copy, decode
 * it, and look at either the record's fields or the error text. Tables of cases drive the
 * accepting and refusing tests, so a new rule usually means a new row. The decoder returns a value
 * or an error, so a result is tested before its fields or its error are read in nearly every
 * place. The last two tests cover the single-number decoder and the exact text written for output.
 */
#include "core/records.hpp"

#include <gtest/gtest.h>

namespace zafro::core {
namespace {

using nlohmann::json;

// The base must stay valid by itself, or the refusal rows would fail for the wrong reason. Other
// tests rely on its numbers: start 1.5 makes an end of 1.5 acceptable and 1.4 too early, and the
// gif format brings in the GIF-only limits on loopCount and colors. It holds no crop, rotate,
// flip, speed, playback, endPause or quality, which lets the defaults be tested from it.
json good() {
    return json::parse(R"({"input":"/v/a.mp4","output":"/v/a.gif","format":"gif","start":1.5,"end":4,
        "fps":15,"width":480,"loopCount":-1,"colors":256,"dither":"bayer","keepAlpha":true,
        "apngPalette":true,"apngCompact":true})");
}

TEST(ExportOptionsDecoding, DecodesEveryField) {
    const auto options = decode_export_options(good());
    // ASSERT rather than EXPECT: the lines below dereference the result, which is only valid when
    // it holds a record.
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->input, "/v/a.mp4");
    EXPECT_EQ(options->output, "/v/a.gif");
    EXPECT_EQ(options->format, ExportFormat::gif);
    EXPECT_EQ(options->start, 1.5);
    EXPECT_EQ(options->end, 4.0);
    EXPECT_EQ(options->fps, 15u);
    EXPECT_EQ(options->width, 480u);
    EXPECT_EQ(options->loop_count, -1);
    EXPECT_EQ(options->colors, 256u);
    EXPECT_EQ(options->dither, "bayer");
    EXPECT_TRUE(options->keep_alpha && options->apng_palette && options->apng_compact);
}

TEST(ExportOptionsDecoding, OptionalFieldsDefaultAndUnknownKeysAreIgnored) {
    auto value = good();
    for (const char* key : {"output", "keepAlpha", "apngPalette", "apngCompact"}) value.erase(key);
    value["somethingElse"] = {1, 2};
    value["format"] = "apng";
    const auto options = decode_export_options(value);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->output, "");
    EXPECT_EQ(options->format, ExportFormat::apng);
    EXPECT_FALSE(options->keep_alpha || options->apng_palette || options->apng_compact);
}

TEST(ExportOptionsDecoding, AcceptsTheEdgesOfEachNumberType) {
    struct Case {
        const char* key;
        json value;
    };
    // An end equal to the start (1.5) passes, as do zero fps and a negative start. The value 7 is
    // parsed from text because nlohmann then stores it as unsigned, while a plain int such as 4 is
    // stored as signed; both storages must decode.
    for (const auto& c : {Case{"fps", 0}, Case{"width", 4294967295u}, Case{"loopCount", -1},
                          Case{"loopCount", 2147483647}, Case{"start", -3}, Case{"end", 1e300},
                          Case{"end", 1.5}, Case{"colors", json::parse("7")}, Case{"colors", 4}}) {
        auto value = good();
        value[c.key] = c.value;
        EXPECT_TRUE(decode_export_options(value)) << c.key << " = " << c.value.dump();
    }
    // An APNG's palette has its own count and any negative count plays it once: both edges stay open.
    for (const auto& c : {Case{"loopCount", -2147483648LL}, Case{"colors", 0}}) {
        auto value = good();
        // Without this switch both rows would be refused: under gif, loopCount stops at -1 and
        // colors at 4.
        value["format"] = "apng";
        value[c.key] = c.value;
        EXPECT_TRUE(decode_export_options(value)) << c.key << " = " << c.value.dump();
    }
}

TEST(ExportOptionsDecoding, RefusesWhatDoesNotDecodeAndSaysWhy) {
    struct Case {
        const char* key;
        std::optional<json> value;  // nullopt: the key is removed
        const char* reason;         // part of the error text
    };
    // The longer reasons separate two kinds of refusal. A loopCount of -2147483649 does not fit 32
    // signed bits, whereas -2147483648 fits and is refused only by the GIF rule, so its row
    // expects that rule's text. A whole number written 12.0 is still a float and is refused for
    // fps. Null is not the same as absent: output and keepAlpha may be left out, but not set to
    // null.
    const std::vector<Case> cases = {
        {"dither", std::nullopt, "champ `dither` manquant"},
        {"input", std::nullopt, "champ `input` manquant"},
        {"format", "webp", "champ `format`"},
        {"format", 1, "champ `format`"},
        {"format", nullptr, "champ `format`"},
        {"format", "GIF", "champ `format`"},
        {"fps", 12.5, "champ `fps`"},
        {"fps", json::parse("12.0"), "champ `fps`"},
        {"width", -5, "champ `width`"},
        {"width", 4294967296LL, "champ `width`"},
        {"colors", "5", "champ `colors`"},
        {"loopCount", 2147483648LL, "champ `loopCount`"},
        {"loopCount", -2147483649LL, "champ `loopCount`"},
        {"loopCount", -2, "champ `loopCount` : -1 (une seule lecture) ou plus pour un GIF (reçu -2)"},
        {"loopCount", -2147483648LL, "champ `loopCount` : -1 (une seule lecture) ou plus pour un GIF"},
        {"colors", 3, "champ `colors` : 4 couleurs au moins pour un GIF (reçu 3)"},
        {"colors", 0, "champ `colors` : 4 couleurs au moins pour un GIF"},
        {"end", 1.4, "champ `end` : la fin précède le début"},
        {"loopCount", 0.5, "champ `loopCount`"},
        {"start", "1", "champ `start`"},
        {"end", nullptr, "champ `end`"},
        {"output", nullptr, "champ `output`"},
        {"keepAlpha", nullptr, "champ `keepAlpha`"},
        {"apngCompact", 1, "champ `apngCompact`"},
        {"dither", false, "champ `dither`"},
    };
    for (const auto& c : cases) {
        auto value = good();
        // An empty optional removes the key; an optional holding a JSON null writes null into it.
        // The two lead to different errors.
        if (c.value)
            value[c.key] = *c.value;
        else
            value.erase(c.key);
        const auto options = decode_export_options(value);
        ASSERT_FALSE(options) << c.key;
        EXPECT_NE(options.error().find(c.reason), std::string::npos) << c.key << ": " << options.error();
    }
    // The root itself must be an object, so there is no key to name here.
    EXPECT_FALSE(decode_export_options(json::array()));
    EXPECT_FALSE(decode_export_options(nullptr));
}

TEST(ExportOptionsDecoding, ShapeFieldsAbsentGiveTheWholeFrameForwardOnce) {
    const auto options = decode_export_options(good());
    ASSERT_TRUE(options) << options.error();
    EXPECT_FALSE(options->crop);
    EXPECT_EQ(options->rotate, 0u);
    EXPECT_EQ(options->flip, Flip::none);
    EXPECT_EQ(options->speed, 1.0);
    EXPECT_EQ(options->playback, Playback::forward);
    EXPECT_EQ(options->end_pause, 0.0);
}

TEST(ExportOptionsDecoding, ShapeFieldsAcceptTheirValuesAndRefuseTheRest) {
    struct Case {
        const char* key;
        json value;
        bool accepted;
    };
    // Parameters are json rather than numbers so that rows can pass a string or a fraction for one
    // side.
    const auto crop = [](json x, json y, json w, json h) {
        return json{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
    };
    // Limits are inclusive: crop sides from 16, speed 0.25 to 4, endPause 0 to 10, quality 1 to
    // 100. For the crop's far edge, 4294967280 + 16 = 4294967296 is one past what 32 bits hold.
    // Speed takes the integer 4, but rotate and quality refuse 90.0, since they need an integer
    // type.
    const std::vector<Case> cases = {
        {"crop", crop(0, 0, 16, 16), true},
        {"crop", crop(10, 20, 300, 200), true},
        {"crop", crop(4294967279u, 0, 16, 16), true},  // the far edge is exactly 2^32 - 1
        {"crop", crop(4294967280u, 0, 16, 16), false},
        {"crop", crop(0, 0, 15, 100), false},
        {"crop", crop(0, 0, 100, 15), false},
        {"crop", crop(-1, 0, 100, 100), false},
        {"crop", crop(0, 0.5, 100, 100), false},
        {"crop", crop(0, 0, "100", 100), false},
        {"crop", json{{"x", 0}, {"y", 0}, {"width", 100}}, false},
        {"crop", json::array({0, 0, 100, 100}), false},
        {"crop", nullptr, false},
        {"rotate", 0, true},
        {"rotate", 90, true},
        {"rotate", 180, true},
        {"rotate", 270, true},
        {"rotate", -90, false},
        {"rotate", 45, false},
        {"rotate", 360, false},
        {"rotate", json::parse("90.0"), false},
        {"rotate", "90", false},
        {"flip", "none", true},
        {"flip", "horizontal", true},
        {"flip", "vertical", true},
        {"flip", "Horizontal", false},
        {"flip", "both", false},
        {"flip", true, false},
        {"speed", 0.25, true},
        {"speed", 4, true},
        {"speed", 1.5, true},
        {"speed", 0.2499, false},
        {"speed", 4.01, false},
        {"speed", 0, false},
        {"speed", "2", false},
        {"playback", "forward", true},
        {"playback", "reverse", true},
        {"playback", "bounce", true},
        {"playback", "backward", false},
        {"playback", nullptr, false},
        {"endPause", 0, true},
        {"endPause", 10, true},
        {"endPause", 0.5, true},
        {"endPause", -0.01, false},
        {"endPause", 10.5, false},
        {"endPause", false, false},
        {"quality", 1, true},
        {"quality", 100, true},
        {"quality", 90, true},
        {"quality", 0, false},
        {"quality", 101, false},
        {"quality", -5, false},
        {"quality", json::parse("90.0"), false},
        {"quality", "90", false},
        {"quality", nullptr, false},
    };
    for (const auto& c : cases) {
        auto value = good();
        value[c.key] = c.value;
        const auto options = decode_export_options(value);
        EXPECT_EQ(options.has_value(), c.accepted) << c.key << " = " << c.value.dump();
        // The error is read only on a refusal; a row wrongly accepted has already been reported by
        // the check above, and the loop goes on to the next row.
        if (!options) {
            EXPECT_NE(options.error().find(std::string("champ `") + c.key + "`"), std::string::npos)
                << options.error();
        }
    }
}

TEST(ExportOptionsDecoding, ShapeFieldsReachTheRecord) {
    // Each value differs from its default, so a field that was decoded but never stored would show
    // up.
    auto value = good();
    value["crop"] = {{"x", 8}, {"y", 4}, {"width", 200}, {"height", 100}};
    value["rotate"] = 270;
    value["flip"] = "vertical";
    value["speed"] = 0.5;
    value["playback"] = "bounce";
    value["endPause"] = 1.25;
    const auto options = decode_export_options(value);
    ASSERT_TRUE(options) << options.error();
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(options->crop, (Crop{8, 4, 200, 100}));
    EXPECT_EQ(options->rotate, 270u);
    EXPECT_EQ(options->flip, Flip::vertical);
    EXPECT_EQ(options->speed, 0.5);
    EXPECT_EQ(options->playback, Playback::bounce);
    EXPECT_EQ(options->end_pause, 1.25);
    // Quality has no default number: left out, it stays empty, unlike the other shape fields.
    EXPECT_FALSE(decode_export_options(good())->quality);
    value["quality"] = 72;
    EXPECT_EQ(decode_export_options(value)->quality, 72u);
}

TEST(Float64Decoding, TakesAnyNumberAndNothingElse) {
    // A signed 3 here and an unsigned one from parsed text below: both integer storages must
    // convert.
    EXPECT_EQ(decode_float64(3), 3.0);
    EXPECT_EQ(decode_float64(json::parse("3")), 3.0);
    EXPECT_EQ(decode_float64(-0.25), -0.25);
    EXPECT_FALSE(decode_float64("3"));
    EXPECT_FALSE(decode_float64(nullptr));
}

TEST(VideoInfoJson, WritesItsFiveKeysInOrder) {
    const VideoInfo info{62.5, 1080, 1920, 29.97, true};
    // Compared as text because comparing parsed objects would ignore key order. A default nlohmann
    // object sorts its keys, which would put fps before width.
    EXPECT_EQ(to_json(info).dump(),
              R"({"duration":62.5,"width":1080,"height":1920,"fps":29.97,"hasAlpha":true})");
    // With only the ratio given, the stage falls back to encoding.
    EXPECT_EQ(to_json(ExportProgress{0.25}).dump(), R"({"ratio":0.25,"stage":"encoding"})");
    EXPECT_EQ(to_json(ExportProgress{0.125, ProgressStage::analysis}).dump(),
              R"({"ratio":0.125,"stage":"analysis"})");
}

}  // namespace
}  // namespace zafro::core

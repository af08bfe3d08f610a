/*
 * Checks how JSON text from outside is parsed and how a refused value is quoted back in an error.
 * A table of texts goes through parse_outside_json, which must give either the value nlohmann's
 * own parser gives or one of two refusals, too_deep or invalid. The quoting helpers must then
 * return a short prefix however large the value is. The last test follows that limit through the
 * decoders, whose error texts have to stay short as well.
 */
#include "core/json_input.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"

namespace zafro::core {
namespace {

using nlohmann::json;

// Alternates arrays and objects, so both kinds of nesting count towards the depth: nested(3) gives
// [{"k":[0]}]. With closed false the text stops after the last opener.
std::string nested(std::size_t depth, bool closed = true) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
    if (!closed) return text;
    text += "0";
    // The test comes before the decrement, so the unsigned index runs from depth - 1 down to 0 and
    // the closers mirror the openers.
    for (std::size_t i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
    return text;
}

TEST(OutsideJson, RefusesNestingBeyondTheLimitWithoutBuildingIt) {
    struct Row {
        const char* label;
        std::string text;
        std::optional<JsonRefusal> refusal;
    };
    // A text that is both too deep and unfinished must answer too_deep, while a shallow unfinished
    // one answers invalid.
    const Row rows[] = {
        {"flat", R"({"path":"/a.mp4","n":[1,2,3]})", std::nullopt},
        {"at the limit", nested(json_depth_limit), std::nullopt},
        {"one past it", nested(json_depth_limit + 1), JsonRefusal::too_deep},
        {"200 000 deep", nested(200000), JsonRefusal::too_deep},
        {"200 000 deep, never closed", nested(200000, false), JsonRefusal::too_deep},
        {"deep inside a string is only text", "\"" + std::string(200000, '[') + "\"", std::nullopt},
        {"not JSON", "{nope", JsonRefusal::invalid},
        {"shallow but cut short", nested(10, false), JsonRefusal::invalid},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto parsed = parse_outside_json(row.text);
        if (row.refusal) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), *row.refusal);
        } else {
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->dump(), json::parse(row.text).dump());
        }
    }
}

TEST(OutsideJson, QuotesOnlyAShortPrefixOfWhatItRefuses) {
    EXPECT_EQ(quote_refused(json("webp")), "\"webp\"");
    EXPECT_EQ(quote_refused(json(12.5)), "12.5");
    EXPECT_EQ(quote_refused(json(nullptr)), "null");
    EXPECT_EQ(quote_refused(json::parse(R"({"a":[1,true]})")), R"({"a":[1,true]})");

    const std::string huge(50'000'000, 'a');
    const std::string quoted = quote_refused(json(huge));
    EXPECT_LE(quoted.size(), 80u);
    // 60 bytes of text, two quotes and a three-byte ellipsis make 65 bytes, under the bound of 80.
    EXPECT_EQ(quoted, "\"" + std::string(60, 'a') + "…\"");
    // Cut between characters, never inside one.
    std::string e_acute;
    for (int i = 0; i < 100; ++i) e_acute += "é";
    // Each é takes two bytes, so a limit of 5 keeps two of them, 4 bytes, rather than half of the
    // third.
    EXPECT_EQ(quote_refused(json(e_acute), 5), "\"éé…\"");
    EXPECT_EQ(quote_refused_text(e_acute, 5), "éé…");
    EXPECT_EQ(quote_refused_text("nope"), "nope");
    // A long list or a deep one built in code stops early too.
    EXPECT_LE(quote_refused(json(std::vector<int>(1'000'000, 7))).size(), 80u);
    json deep = 0;
    // Moving the value into its new parent avoids copying the whole chain at each of the 5000
    // levels.
    for (int i = 0; i < 5000; ++i) deep = json::array({std::move(deep)});
    EXPECT_LE(quote_refused(deep).size(), 200u);
}

TEST(OutsideJson, ADecoderRefusingA50MegabyteValueAnswersAShortError) {
    json options = json::parse(R"({"input":"/v/a.mp4","format":"gif","start":0,"end":1,"fps":10,"width":64,
        "loopCount":0,"colors":16,"dither":"none"})");
    options["fps"] = std::string(50'000'000, 'x');
    const auto decoded = decode_export_options(options);
    ASSERT_FALSE(decoded);
    EXPECT_LT(decoded.error().size(), 200u);
    EXPECT_TRUE(decoded.error().starts_with("champ `fps` : entier de 0 à 4294967295 attendu, reçu \"xxx"))
        << decoded.error();
    // Here the type itself is wrong, a list where a string is expected, and its 100 million
    // characters must not reach the error.
    EXPECT_LT(decode_string(json(std::vector<std::string>(10, std::string(10'000'000, 'y')))).error().size(),
              200u);
}

}  // namespace
}  // namespace zafro::core

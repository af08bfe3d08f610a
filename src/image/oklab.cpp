#include "image/oklab.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace zafro::image {
namespace {

constexpr int linear_bits = 16;
constexpr std::int64_t linear_one = 1 << linear_bits;

// The positive root y of y^n = x for x in [0, 1], by Newton's method from above (it falls monotonically
// there): only +, -, ×, ÷, so the result is the same everywhere.
double root(double x, int n) {
    if (x <= 0) return 0;
    double y = 1;
    for (int step = 0; step < 200; ++step) {
        double power = 1;
        for (int i = 0; i < n - 1; ++i) power *= y;
        const double next = y - (power * y - x) / (n * power);
        if (!(next < y)) break;
        y = next;
    }
    return y;
}

double srgb_to_linear(int value) {
    const double c = value / 255.0;
    if (c <= 0.04045) return c / 12.92;
    const double x = (c + 0.055) / 1.055;
    // x^2.4 = x² · (x²)^(1/5)
    return x * x * root(x * x, 5);
}

struct Tables {
    std::array<std::int32_t, 256> linear{};
    std::vector<std::int32_t> cube_root;  // of i / linear_one, in linear_one units
    Tables() : cube_root(linear_one + 1) {
        for (int i = 0; i < 256; ++i)
            linear[i] = static_cast<std::int32_t>(std::llround(srgb_to_linear(i) * linear_one));
        for (std::int64_t i = 0; i <= linear_one; ++i)
            cube_root[i] = static_cast<std::int32_t>(
                std::llround(root(static_cast<double>(i) / linear_one, 3) * linear_one));
    }
};

const Tables& tables() {
    static const Tables built;
    return built;
}

// The two matrices of Oklab, in 1/65536.
constexpr std::int64_t fixed(double value) {
    return static_cast<std::int64_t>(value * 65536 + (value < 0 ? -0.5 : 0.5));
}
constexpr std::int64_t m1[3][3] = {{fixed(0.4122214708), fixed(0.5363325363), fixed(0.0514459929)},
                                   {fixed(0.2119034982), fixed(0.6806995451), fixed(0.1073969566)},
                                   {fixed(0.0883024619), fixed(0.2817188376), fixed(0.6299787005)}};
constexpr std::int64_t m2[3][3] = {{fixed(0.2104542553), fixed(0.7936177850), fixed(-0.0040720468)},
                                   {fixed(1.9779984951), fixed(-2.4285922050), fixed(0.4505937099)},
                                   {fixed(0.0259040371), fixed(0.7827717662), fixed(-0.8086757660)}};

std::int32_t cone(const std::int64_t row[3], std::int64_t r, std::int64_t g, std::int64_t b) {
    std::int64_t value = (row[0] * r + row[1] * g + row[2] * b + (1 << 15)) >> 16;
    if (value < 0) value = 0;
    if (value > linear_one) value = linear_one;
    return tables().cube_root[value];
}

// From linear_one units to lab_one units, rounding halves away from zero the same way on every machine.
std::int32_t lab_part(const std::int64_t row[3], std::int64_t l, std::int64_t m, std::int64_t s) {
    const std::int64_t value = row[0] * l + row[1] * m + row[2] * s;  // in linear_one × 65536
    constexpr std::int64_t unit = std::int64_t{1} << (16 + linear_bits - 13);
    return static_cast<std::int32_t>(value >= 0 ? (value + unit / 2) / unit : -((-value + unit / 2) / unit));
}

}  // namespace

Lab to_lab(Pixel pixel) {
    const auto& t = tables();
    const std::int64_t r = t.linear[red(pixel)];
    const std::int64_t g = t.linear[green(pixel)];
    const std::int64_t b = t.linear[blue(pixel)];
    const std::int64_t l = cone(m1[0], r, g, b);
    const std::int64_t m = cone(m1[1], r, g, b);
    const std::int64_t s = cone(m1[2], r, g, b);
    return {lab_part(m2[0], l, m, s), lab_part(m2[1], l, m, s), lab_part(m2[2], l, m, s)};
}

}  // namespace zafro::image

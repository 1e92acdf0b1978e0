#pragma once

#include <array>

namespace tavimora::Appearance {

// ITU-R BT.709 luminance weights.
inline constexpr double luminanceRed = 0.2126;
inline constexpr double luminanceGreen = 0.7152;
inline constexpr double luminanceBlue = 0.0722;

// Rows: the weights of input red, green, blue and alpha, then the bias row. Columns: output red, green,
// blue, alpha.
using ColorMatrix = std::array<std::array<double, 4>, 5>;
using Vector4 = std::array<double, 4>;

struct Rgb
{
    double r = 0;
    double g = 0;
    double b = 0;
    bool operator==(const Rgb&) const = default;
};

// The matrix as four output columns and a bias, the shape a shader's colour transform takes.
struct ColorMatrixVectors
{
    Vector4 r{};
    Vector4 g{};
    Vector4 b{};
    Vector4 a{};
    Vector4 bias{};
    bool operator==(const ColorMatrixVectors&) const = default;
};

// Dim is clamped into [0, 0.95] so that a dimmed wallpaper never goes fully black; saturation into [0, 1].
ColorMatrix colorMatrix(double dim, double saturation);
// Each output channel clamped into [0, 1]; alpha plays no part.
Rgb apply(const ColorMatrix& matrix, double r, double g, double b);
// True when no colour filter is needed.
bool isIdentity(double dim, double saturation);
ColorMatrixVectors colorMatrixVectors(double dim, double saturation);

}

/*
 * Builds one matrix that mixes colours towards their luminance and then darkens them, for use on
 * single colours or, transposed, in a shader.
 */
#include "Rendering/Appearance.h"

#include <algorithm>

namespace tavimora::Appearance {

ColorMatrix colorMatrix(double dim, double saturation)
{
    const double k = 1 - std::clamp(dim, 0.0, 0.95);
    const double s = std::clamp(saturation, 0.0, 1.0);
    const double R = luminanceRed;
    const double G = luminanceGreen;
    const double B = luminanceBlue;
    // Each of the three colour columns sums to k, so greys keep their hue and are only dimmed.
    // With dim 0 and saturation 0.5, red feeds 0.6063 into red and 0.1063 into green and blue.
    return ColorMatrix{{
        {k * (R + (1 - R) * s), k * R * (1 - s), k * R * (1 - s), 0},
        {k * G * (1 - s), k * (G + (1 - G) * s), k * G * (1 - s), 0},
        {k * B * (1 - s), k * B * (1 - s), k * (B + (1 - B) * s), 0},
        {0, 0, 0, 1},
        {0, 0, 0, 0},
    }};
}

Rgb apply(const ColorMatrix& m, double r, double g, double b)
{
    auto channel = [&](int j) {
        return std::clamp(r * m[0][j] + g * m[1][j] + b * m[2][j] + m[4][j], 0.0, 1.0);
    };
    return {channel(0), channel(1), channel(2)};
}

bool isIdentity(double dim, double saturation)
{
    // Tests the raw inputs, yet agrees with the clamping: saturation 2 and dim -1 give the same
    // matrix as 1 and 0.
    return saturation >= 1 && dim <= 0;
}

ColorMatrixVectors colorMatrixVectors(double dim, double saturation)
{
    const ColorMatrix m = colorMatrix(dim, saturation);
    auto column = [&](int j) { return Vector4{m[0][j], m[1][j], m[2][j], m[3][j]}; };
    return {column(0), column(1), column(2), column(3), m[4]};
}

}

#version 440
// Sharpening (an unsharp mask of radius one pixel) and then the colour matrix, on premultiplied input.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    mat4 colorMatrix;
    vec4 colorBias;
    vec2 texel;
    float sharpen;
};
layout(binding = 1) uniform sampler2D source;

void main()
{
    vec4 c = texture(source, qt_TexCoord0);
    if (sharpen > 0.0) {
        vec4 blur = c * 4.0;
        blur += texture(source, qt_TexCoord0 + vec2(texel.x, 0.0)) * 2.0;
        blur += texture(source, qt_TexCoord0 - vec2(texel.x, 0.0)) * 2.0;
        blur += texture(source, qt_TexCoord0 + vec2(0.0, texel.y)) * 2.0;
        blur += texture(source, qt_TexCoord0 - vec2(0.0, texel.y)) * 2.0;
        blur += texture(source, qt_TexCoord0 + texel);
        blur += texture(source, qt_TexCoord0 - texel);
        blur += texture(source, qt_TexCoord0 + vec2(texel.x, -texel.y));
        blur += texture(source, qt_TexCoord0 + vec2(-texel.x, texel.y));
        blur /= 16.0;
        c = clamp(c + sharpen * (c - blur), 0.0, 1.0);
        c.rgb = min(c.rgb, vec3(c.a));
    }
    vec3 rgb = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
    rgb = clamp((colorMatrix * vec4(rgb, 1.0)).rgb + colorBias.rgb, 0.0, 1.0);
    fragColor = vec4(rgb * c.a, c.a) * qt_Opacity;
}

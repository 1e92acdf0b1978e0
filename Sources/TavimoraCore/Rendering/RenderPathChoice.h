#pragma once

#include <QString>

#include <optional>

namespace tavimora {

// Which scene graph Qt Quick runs on, and why. Without a GPU, OpenGL is a CPU rasteriser: converting
// every video frame in a fragment shader there costs several times what converting it once on the CPU
// and drawing plain pixels does, so such machines take the software scene graph.
struct RenderPathChoice
{
    bool software = false;
    // Why, as the end of the log line: "the OpenGL renderer is llvmpipe (...)".
    QString reason;

    bool operator==(const RenderPathChoice&) const = default;

    // `backendVariable`: QT_QUICK_BACKEND when set and not empty; it wins over everything. `renderer`: the
    // OpenGL renderer string, none when it could not be read (then the hardware path stays).
    static RenderPathChoice decide(const std::optional<QString>& backendVariable,
                                   const std::optional<QString>& renderer);
    // True for Mesa's CPU rasterisers (llvmpipe, softpipe, swrast and its "Software Rasterizer").
    static bool isSoftwareRenderer(const QString& renderer);
    // The one start-up line: "rendering: software scene graph, because the OpenGL renderer is llvmpipe".
    QString logLine() const;
};

}

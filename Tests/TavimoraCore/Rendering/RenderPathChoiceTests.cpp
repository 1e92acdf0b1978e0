/*
 * Feeds pairs of an optional variable value and an optional OpenGL renderer name into the choice
 * between the software and hardware scene graph. Each table row goes through decide, and both the
 * flag and the exact reason text are compared, so rewording a reason breaks the row. Two last
 * checks cover the log line that a choice builds from those same two fields.
 */
#include "Rendering/RenderPathChoice.h"

#include <gtest/gtest.h>

#include <QList>

using namespace tavimora;

TEST(RenderPathChoice, SoftwareRasterisersTakeTheSoftwarePathAndTheVariableWins)
{
    struct Case
    {
        const char* name;
        std::optional<QString> variable;
        std::optional<QString> renderer;
        bool software;
        QString reason;
    };
    const QString llvmpipe = QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)");
    const QString intel = QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)");
    // A variable with text decides alone: "rhi" gives hardware even on llvmpipe. The renderer
    // counts only when the variable is missing or empty, and a blank renderer is treated like an
    // unreadable one.
    const QList<Case> cases{
        {"llvmpipe", std::nullopt, llvmpipe, true, "the OpenGL renderer is " + llvmpipe},
        {"softpipe", std::nullopt, QStringLiteral("softpipe"), true, "the OpenGL renderer is softpipe"},
        {"old swrast", std::nullopt, QStringLiteral("Software Rasterizer"), true,
         "the OpenGL renderer is Software Rasterizer"},
        {"a GPU", std::nullopt, intel, false, "the OpenGL renderer is " + intel},
        {"unreadable renderer keeps the hardware path", std::nullopt, std::nullopt, false,
         "the OpenGL renderer could not be read"},
        {"blank renderer", QString(), QStringLiteral("  "), false, "the OpenGL renderer could not be read"},
        {"forced software on a GPU", QStringLiteral("software"), intel, true, "QT_QUICK_BACKEND is software"},
        {"Qt's long name", QStringLiteral("softwarecontext"), intel, true,
         "QT_QUICK_BACKEND is softwarecontext"},
        {"forced hardware on llvmpipe", QStringLiteral("rhi"), llvmpipe, false, "QT_QUICK_BACKEND is rhi"},
        {"an empty variable counts as unset", QString(), llvmpipe, true,
         "the OpenGL renderer is " + llvmpipe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderPathChoice choice = RenderPathChoice::decide(c.variable, c.renderer);
        EXPECT_EQ(choice.software, c.software);
        EXPECT_EQ(choice.reason, c.reason);
    }
    EXPECT_EQ(RenderPathChoice::decide(std::nullopt, llvmpipe).logLine(),
              "rendering: software scene graph, because the OpenGL renderer is " + llvmpipe);
    // The missing renderer does not show up in the reason here, because the variable has already
    // settled the choice.
    EXPECT_EQ(RenderPathChoice::decide(QStringLiteral("rhi"), std::nullopt).logLine(),
              "rendering: hardware scene graph, because QT_QUICK_BACKEND is rhi");
}

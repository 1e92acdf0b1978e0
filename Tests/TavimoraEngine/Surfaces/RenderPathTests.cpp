#include "Surfaces/RenderPath.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace tavimora;

namespace {

// The GL driver and what it drags in, as mapped into this process.
QStringList openGLLibrariesMapped()
{
    QStringList found;
    const QString maps = QString::fromUtf8(test::readAll(QStringLiteral("/proc/self/maps")));
    for (const QString& name : {QStringLiteral("_dri.so"), QStringLiteral("libLLVM"),
                                QStringLiteral("libGLX_mesa"), QStringLiteral("libgallium")})
        if (maps.contains(name))
            found.append(name);
    return found;
}

}

TEST(RenderPath, TheRendererIsReadWithoutLoadingTheDriverHere)
{
    // Run on both scene graphs; only the software one keeps the driver out of the process.
    const std::optional<QString> renderer = RenderPath::openGLRenderer();
    ASSERT_TRUE(renderer.has_value()) << "the test display has GLX";
    EXPECT_FALSE(renderer->trimmed().isEmpty());
    // Asked twice, the same answer: each read is a fresh child.
    EXPECT_EQ(RenderPath::openGLRenderer(), renderer);
    if (!RenderPath::isSoftware())
        GTEST_SKIP() << "on the OpenGL path Qt loads the driver itself";
    EXPECT_EQ(qgetenv("QT_XCB_GL_INTEGRATION"), QByteArray("none"));
    EXPECT_EQ(openGLLibrariesMapped(), QStringList()) << "the web engine's shared context or a probe loaded it";
}

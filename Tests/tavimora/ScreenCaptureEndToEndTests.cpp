// The built application as a person starts it, on a display of its own (one 1920×1080 screen with a window
// manager and a tray host): what a capture of the root window (xwd -root, as screenshot and screen-sharing
// programs read it without a compositor) holds inside every window the application shows, against what
// the screen shows (Xvfb's framebuffer file).
#include "OwnDisplay.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QStandardPaths>

#include <cstdlib>
#include <memory>

using namespace tavimora::apptest;

namespace {

double meanLevel(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            sum += qRed(p) + qGreen(p) + qBlue(p);
        }
    return image.isNull() ? 0 : sum / (765.0 * image.width() * image.height());
}

// The share of pixels in which any channel differs by more than a blend's rounding.
double differingShare(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size())
        return 1;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 ||
                std::abs(qBlue(p) - qBlue(q)) > 24)
                ++differing;
        }
    return double(differing) / (double(a.width()) * a.height());
}

// Inside each window (away from its edges, where a frame or shadow may blend), the root capture and the
// screen agree and the screen is not black. Captures are taken again until they agree or 20 s pass, so a
// window still painting its first frames does not count against it.
void expectCapturedAsShown(const OwnDisplay& display, const QList<OwnDisplay::Window>& windows)
{
    QStringList trouble;
    QElapsedTimer clock;
    clock.start();
    do {
        trouble.clear();
        const QImage captured = display.rootCapture();
        const QImage shown = display.screen();
        if (captured.isNull() || shown.isNull()) {
            trouble << QStringLiteral("no picture: root capture %1, framebuffer %2")
                           .arg(captured.isNull() ? "missing" : "read", shown.isNull() ? "missing" : "read");
            continue;
        }
        for (const OwnDisplay::Window& window : windows) {
            const int inset = window.area.width() > 100 ? 8 : 2;
            const QRect inside = window.area.adjusted(inset, inset, -inset, -inset);
            const QImage a = captured.copy(inside), b = shown.copy(inside);
            const double share = differingShare(a, b);
            if (share > 0.02 || meanLevel(b) < 0.05)
                trouble << QStringLiteral(
                               "%1 at %2,%3 %4x%5: root capture %6, screen %7 (mean level), %8% differ")
                               .arg(window.name)
                               .arg(inside.x())
                               .arg(inside.y())
                               .arg(inside.width())
                               .arg(inside.height())
                               .arg(meanLevel(a), 0, 'f', 3)
                               .arg(meanLevel(b), 0, 'f', 3)
                               .arg(share * 100, 0, 'f', 1);
        }
        if (trouble.isEmpty())
            return;
        pump(500);
    } while (clock.elapsed() < 20000);
    ADD_FAILURE() << trouble.join("\n").toStdString();
}

class ScreenCaptureEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "openbox", "trayer", "xwd"})
            ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty())
                << tool << " is missing (tools/bootstrap)";
        display = std::make_unique<OwnDisplay>();
        ASSERT_TRUE(display->problem().isEmpty()) << display->problem().toStdString();
    }

    // The application's windows once `titles` are all shown, and its tray icon.
    QList<OwnDisplay::Window> shownWindows(AppOnDisplay& app, const QStringList& titles)
    {
        QList<OwnDisplay::Window> windows;
        const bool shown = waitUntil(
            [&] {
                windows = display->clientWindows(app.pid());
                QStringList names;
                for (const auto& window : windows)
                    names << window.name;
                for (const QString& title : titles)
                    if (!names.contains(title))
                        return false;
                return !display->trayIcons(app.pid()).isEmpty();
            },
            60000);
        EXPECT_TRUE(shown) << "windows " << windows.size() << ", tray icons "
                           << display->trayIcons(app.pid()).size() << "\n"
                           << app.output().toStdString();
        return windows + display->trayIcons(app.pid());
    }

    std::unique_ptr<OwnDisplay> display;
};

}

TEST_F(ScreenCaptureEndToEnd, FirstStartShowsTheWindowAndTheWelcomeInACapture)
{
    AppOnDisplay app(*display, {});
    const QList<OwnDisplay::Window> windows = shownWindows(app, {"Tavimora", "Welcome to Tavimora"});
    ASSERT_GE(windows.size(), 3);
    expectCapturedAsShown(*display, windows);
}

TEST_F(ScreenCaptureEndToEnd, TheWindowOfASecondLaunchShowsOverAPlayingWallpaperInACapture)
{
    const TempFolder& folder = display->folder();
    const QString picture = makeStill(folder, "picture.png", QColor(40, 90, 170), {1280, 720});
    const QString settings = folder.file("settings.json");
    AppOnDisplay first(*display,
                       {"--settings", settings, "--library", folder.file("Library"), "--wallpaper", picture});
    ASSERT_TRUE(first.waitFor("power rules: ")) << first.output().toStdString();
    // The wallpaper is on screen before the window opens over it.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage shown = display->screen();
            return !shown.isNull() && near(shown.pixelColor(1500, 900), QColor(40, 90, 170));
        },
        30000));

    AppOnDisplay second(*display, {"--settings", settings});
    ASSERT_TRUE(second.waitForExit()) << second.output().toStdString();
    ASSERT_TRUE(first.waitFor("window: opened")) << first.output().toStdString();
    QList<OwnDisplay::Window> windows = shownWindows(first, {"Tavimora"});
    ASSERT_GE(windows.size(), 2);
    expectCapturedAsShown(*display, windows);
}

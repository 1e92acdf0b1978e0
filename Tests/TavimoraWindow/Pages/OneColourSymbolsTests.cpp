// The window's symbols are drawn in one colour, the text's or the secondary text's, as the screen shows
// them: none is the icon theme's full-colour artwork.
#include "Shell/MainWindow.h"

#include "Controls/ButtonStyles.h"
#include "Controls/Theme.h"
#include "Controls/Thumbnail.h"
#include "LoopbackBrowser.h"
#include "Lookup.h"
#include "ModelFixture.h"
#include "OnScreen.h"
#include "OwnXvfb.h"
#include "Shell/RootView.h"
#include "Shell/Sidebar.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

namespace tavimora::test {

namespace {

struct Seen
{
    std::string what;
    QImage image;
    // The colour the symbol is drawn in, over the ground it stands on; none to take the ground from the
    // picture's commonest colour.
    QColor ink;
    QColor ground;
    // The symbol's name and size where the screen must show that very symbol in the ink, the desktop's
    // one-colour form and not its full-colour artwork made one colour.
    QString symbol = {};
    QSize size = {};
};

// `symbol` in one colour over `ground`, as it should show.
QImage drawn(const QString& symbol, const QColor& ink, const QColor& ground, const QSize& size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(ground);
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, Theme::symbol(symbol, ink).pixmap(size));
    return picture;
}

void expectOneColour(const Seen& seen)
{
    SCOPED_TRACE(seen.what);
    ASSERT_FALSE(seen.image.isNull()) << "no framebuffer";
    const QColor ground = seen.ground.isValid() ? seen.ground : commonestColour(seen.image);
    // The symbol shows, in its colour …
    EXPECT_GE(pixelsNear(seen.image, seen.ink, 40), 4)
        << "ink " << seen.ink.name().toStdString() << " on " << ground.name().toStdString();
    // … and nothing of any other.
    EXPECT_LE(pixelsOffTheBlend(seen.image, ground, seen.ink), 2)
        << "ink " << seen.ink.name().toStdString() << " on " << ground.name().toStdString();
    if (!seen.symbol.isEmpty())
        EXPECT_LE(pixelsOffThePicture(seen.image, drawn(seen.symbol, seen.ink, ground, seen.size)), 2)
            << "not the one-colour " << seen.symbol.toStdString();
}

// The colour a button draws its text in, which its symbol takes: the disabled text colour while disabled,
// and on a button of our own style the colour that style gives its text.
QColor textColour(const QAbstractButton* button)
{
    const ButtonLook look = buttonLook(button);
    if (look != ButtonLook::platform)
        return ButtonColours::text(look, button->isEnabled(), button->isChecked(), button->palette());
    return button->palette().color(button->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::ButtonText);
}

// The size a button draws its symbol at: its icon size, on a desktop-style tool button no larger than
// the room inside its frame.
QSize symbolSize(const QAbstractButton* button)
{
    if (buttonLook(button) != ButtonLook::platform || !qobject_cast<const QToolButton*>(button))
        return button->iconSize();
    const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    return button->iconSize().boundedTo(button->size() - QSize(2 * frame, 2 * frame));
}

QImage part(QWidget* widget, const QRect& area)
{
    return seenOnScreen(widget).copy(area);
}

// Where a symbol's ink lies in its box: the edges of what differs clearly from the ground, in device
// pixels from the box's corner (right and bottom just past the ink).
struct Ink
{
    double left = 0, top = 0, right = 0, bottom = 0;
};

// The ink of `image` (a widget as the screen shows it, in device pixels) in and around `box` (in the
// widget's points, scaled by `ratio`); the ground is the commonest colour there.
std::optional<Ink> inkAround(const QImage& image, const QRectF& box, qreal ratio)
{
    const QRectF inDevice(box.topLeft() * ratio, box.size() * ratio);
    // A margin wide enough to show ink pushed out of its box.
    const QRect area =
        inDevice.adjusted(-3 * ratio, -3 * ratio, 3 * ratio, 3 * ratio).toAlignedRect() & image.rect();
    const QImage part = image.copy(area);
    const QColor ground = commonestColour(part);
    const auto difference = [&](int x, int y) {
        const QColor c = part.pixelColor(x, y);
        return std::max({std::abs(c.red() - ground.red()), std::abs(c.green() - ground.green()),
                         std::abs(c.blue() - ground.blue())});
    };
    // Ink is what stands out at least half as far as the symbol's strongest pixel: a disabled symbol is
    // faint.
    int strongest = 0;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            strongest = std::max(strongest, difference(x, y));
    std::optional<QRect> found;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            if (strongest >= 24 && difference(x, y) * 2 >= strongest)
                found = found ? found->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
    if (!found)
        return std::nullopt;
    const QPointF origin = inDevice.topLeft() - QPointF(area.topLeft());
    return Ink{found->left() - origin.x(), found->top() - origin.y(), found->right() + 1 - origin.x(),
               found->bottom() + 1 - origin.y()};
}

}

// At a scale factor the screen shows each symbol at the screen's pixels, whole and centred in its box as
// at 1, not a corner of it or shifted. The test runs itself again on displays of its own, unscaled and at
// each factor (for all screens, and for the screen by its own factor); each run prints where each
// symbol's ink lies.
TEST(OneColourSymbols, SymbolsAreWholeAndCentredAtEveryScaleFactor)
{
    if (isChildRun()) {
        ModelFixture f;
        f.item(makeItem("0000000000a1", WallpaperKind::video, "a.mp4", "Clip")).screen("s1", "Left", true);
        MainWindow window(f.model, f.services, false);
        window.bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The pointer away from the window, so nothing shows hovered, and no ring near a symbol.
        QCursor::setPos(window.screen()->geometry().bottomRight());
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        RootView* root = window.rootView();
        const qreal ratio = window.devicePixelRatioF();
        std::printf("ratio: %g\n", ratio);
        const auto print = [&](const std::string& what, QWidget* widget, const QRectF& box) {
            ASSERT_NE(widget, nullptr) << what;
            const QImage seen = seenOnScreen(widget);
            ASSERT_FALSE(seen.isNull()) << "no framebuffer";
            const auto ink = inkAround(seen, box, ratio);
            ASSERT_TRUE(ink) << what << ": no symbol shows";
            std::printf("ink: %s %g %g %g %g %g %g\n", what.c_str(), box.width() * ratio,
                        box.height() * ratio, ink->left, ink->top, ink->right, ink->bottom);
        };
        for (const Page page :
             {Page::library, Page::browse, Page::playlists, Page::screens, Page::settings}) {
            SidebarRow* row = root->sidebar()->row(page);
            ASSERT_NE(row, nullptr);
            print("sidebar." + toString(page).toStdString(), row,
                  QRectF(16, (row->height() - row->iconSize().height()) / 2, row->iconSize().width(),
                         row->iconSize().height()));
        }
        for (const char* id : {"player.screens", "player.next", "sound.toggle", "player.placeholder"}) {
            QWidget* widget = byId<QWidget>(root, id);
            print(id, widget, QRectF(widget->rect()));
        }
        std::fflush(stdout);
        return;
    }

    struct Run
    {
        qreal ratio = 0;
        QMap<QString, QList<double>> ink;
    };
    const auto runAt = [](const char* name, const QList<std::pair<QString, QString>>& scaling) {
        SCOPED_TRACE(name);
        Run run;
        const OwnXvfb display({QStringLiteral("3840x2160")}, true);
        EXPECT_FALSE(display.display().isEmpty()) << "Xvfb did not start";
        if (display.display().isEmpty())
            return run;
        QMap<QString, QString> environment{
            {QStringLiteral("TAVIMORA_TEST_FBDIR"), display.framebufferFolder()}};
        for (const auto& [variable, value] : scaling)
            environment.insert(variable, value);
        const ChildRun child =
            runSelf(QStringLiteral("OneColourSymbols.SymbolsAreWholeAndCentredAtEveryScaleFactor"),
                    display.display(), environment);
        EXPECT_TRUE(child.passed) << child.output.toStdString();
        const QStringList ratio = child.lines(QStringLiteral("ratio: "));
        run.ratio = ratio.isEmpty() ? 0 : ratio.first().toDouble();
        for (const QString& line : child.lines(QStringLiteral("ink: "))) {
            const QStringList fields = line.split(u' ');
            QList<double> numbers;
            for (const QString& field : fields.mid(1))
                numbers.append(field.toDouble());
            run.ink.insert(fields.first(), numbers);
        }
        return run;
    };

    const Run unscaled = runAt("unscaled", {});
    ASSERT_EQ(unscaled.ratio, 1.0);
    ASSERT_EQ(unscaled.ink.size(), 9);
    const struct
    {
        const char* name;
        QList<std::pair<QString, QString>> scaling;
        qreal ratio;
    } factors[] = {
        {"QT_SCALE_FACTOR 1.25", {{"QT_SCALE_FACTOR", "1.25"}}, 1.25},
        {"QT_SCREEN_SCALE_FACTORS 1.5", {{"QT_SCREEN_SCALE_FACTORS", "1.5"}}, 1.5},
        {"QT_SCALE_FACTOR 2", {{"QT_SCALE_FACTOR", "2"}}, 2},
    };
    for (const auto& factor : factors) {
        SCOPED_TRACE(factor.name);
        const Run scaled = runAt(factor.name, factor.scaling);
        ASSERT_EQ(scaled.ratio, factor.ratio);
        const qreal r = factor.ratio;
        // An edge may fall a pixel either way at each size, and the ratio-1 pixel grows with the ratio.
        const double tolerance = 1 + r;
        for (auto it = unscaled.ink.cbegin(); it != unscaled.ink.cend(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            ASSERT_TRUE(scaled.ink.contains(it.key()));
            const QList<double> at1 = it.value();
            const QList<double> atR = scaled.ink.value(it.key());
            ASSERT_EQ(at1.size(), 6);
            ASSERT_EQ(atR.size(), 6);
            const auto describe = [&] {
                QString text;
                for (const auto& [name, values] : {std::pair{"at 1", at1}, std::pair{"scaled", atR}}) {
                    text += QString::fromLatin1(name) + QStringLiteral(": box %1x%2, ink %3,%4 to %5,%6; ")
                                                            .arg(values[0])
                                                            .arg(values[1])
                                                            .arg(values[2])
                                                            .arg(values[3])
                                                            .arg(values[4])
                                                            .arg(values[5]);
                }
                return text.toStdString();
            };
            // The ink's edges where the unscaled ones fall, scaled: as much of the box covered, as centred.
            for (int edge = 2; edge < 6; ++edge)
                EXPECT_NEAR(atR[edge], at1[edge] * r, tolerance) << describe();
        }
    }
}

TEST(OneColourSymbols, TheWindowsSymbolsAreOneColourOnScreen)
{
    ModelFixture f;
    f.item(makeItem("0000000000a1", WallpaperKind::video, "a.mp4", "Clip")).screen("s1", "Left", true);
    auto* browser = new LoopbackBrowser;
    f.model.setBrowser(browser);
    MainWindow window(f.model, f.services, false);
    window.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    RootView* root = window.rootView();
    const QColor text = window.palette().color(QPalette::WindowText);

    // The sidebar: the current page's symbol in the selected row's white on crimson, the others in the
    // text colour.
    for (const Page page : {Page::library, Page::playlists, Page::settings}) {
        SidebarRow* row = root->sidebar()->row(page);
        ASSERT_NE(row, nullptr);
        const QRect symbol(16, (row->height() - row->iconSize().height()) / 2, row->iconSize().width(),
                           row->iconSize().height());
        const bool current = page == Page::library;
        expectOneColour({"sidebar " + row->text().toStdString(), part(row, symbol),
                         current ? QColor(Qt::white) : text, current ? Theme::crimson() : QColor()});
    }

    // The placeholder of a player bar with nothing shown, in the secondary text colour.
    auto* placeholder = byId<QLabel>(root, "player.placeholder");
    ASSERT_NE(placeholder, nullptr);
    const QImage bare = seenOnScreen(placeholder);
    const QColor backdrop = commonestColour(bare);
    expectOneColour({"player placeholder", bare, over(backdrop, text, 0.62), backdrop});

    // A library card without a thumbnail: its kind's symbol over the backdrop, secondary like its label.
    auto* card = byId<QWidget>(root, "card.0000000000a1");
    ASSERT_NE(card, nullptr);
    auto* thumbnail = card->findChild<Thumbnail*>();
    ASSERT_NE(thumbnail, nullptr);
    const QImage empty = seenOnScreen(thumbnail);
    const QColor cardBackdrop = commonestColour(empty);
    expectOneColour({"card placeholder", empty, over(cardBackdrop, text, 0.6), cardBackdrop});

    // The buttons, each symbol in its text colour: the window's, the disabled text's on a disabled button
    // (so it reads as disabled), white on a prominent button's crimson; where our style draws the button,
    // its fill alone, inside the outline, its rounded corners and the focus ring.
    const auto click = [&](const char* id) {
        auto* button = byId<QAbstractButton>(root, id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
    };
    const struct
    {
        std::function<void()> reach;
        const char* id;
        const char* symbol;
        bool enabled;
    } buttons[] = {
        {[] {}, "player.screens", "display.2", true},
        {[] {}, "sound.toggle", f.model.soundMuted() ? "speaker.slash.fill" : "speaker.wave.2.fill", true},
        {[] {}, "player.next", "forward.fill", false}, // no playlist runs
        {[&] { f.model.setPlaylistRunning(true); }, "player.next", "forward.fill", true},
        {[&] { f.model.setNotice(AppModel::Notice::problem(QStringLiteral("Gone."))); }, "notice.close",
         "xmark", true},
        {[] {}, "library.import", "plus", true},
        {[&] { root->openItem("0000000000a1"); }, "detail.back", "chevron.left", true},
        {[] {}, "detail.apply", "checkmark", true},
        {[&] {
             root->showPage(Page::playlists);
             click("playlist.new");
         },
         "playlist.new", "plus", true},
        {[&] { click("playlist.addTime"); }, "playlist.addTime", "plus", true},
        {[] {}, "playlist.scheduleRemove", "minus.circle", true},
        {[&] {
             root->showPage(Page::browse);
             click("browser.open");
         },
         "browser.home", "house", true},
        {[] {}, "browser.back", "chevron.left", false}, // nothing to go back to
        // A page to go back to once the opening page has loaded (a load before that replaces it).
        {[&] {
             EXPECT_TRUE(waitUntil([&] { return browser->shows(QStringLiteral("/home")); }, 20000));
             EXPECT_TRUE(browser->load(QStringLiteral("/watch")));
         },
         "browser.back", "chevron.left", true},
    };
    for (const auto& row : buttons) {
        row.reach();
        auto* button = byId<QAbstractButton>(root, row.id);
        ASSERT_NE(button, nullptr) << row.id;
        ASSERT_TRUE(waitUntil([&] { return button->isVisible(); })) << row.id;
        // The page's history may say it can go back a moment after the load.
        ASSERT_TRUE(waitUntil([&] { return button->isEnabled() == row.enabled; }, 20000)) << row.id;
        const std::string what = std::string(row.id) + (row.enabled ? "" : " (disabled)");
        const QImage seen = seenOnScreen(button);
        const QRect fill =
            buttonLook(button) == ButtonLook::platform ? seen.rect() : seen.rect().adjusted(8, 4, -8, -4);
        expectOneColour({what,
                         seen.copy(fill),
                         textColour(button),
                         {},
                         QString::fromLatin1(row.symbol),
                         symbolSize(button)});
    }

    // The welcome's three rules, each symbol secondary as its text.
    f.model.setShowWelcome(true);
    QDialog* sheet = root->welcomeSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    const QList<QLabel*> rules = sheet->findChildren<QLabel*>(QStringLiteral("welcome.rule.symbol"));
    ASSERT_EQ(rules.size(), 3);
    // A symbol fills most of its label: the ground is the sheet's.
    const QColor sheetGround = commonestColour(seenOnScreen(sheet));
    const QColor secondary = over(sheetGround, sheet->palette().color(QPalette::WindowText), 0.62);
    for (QLabel* rule : rules)
        expectOneColour({"welcome rule", seenOnScreen(rule), secondary, sheetGround});
}

}

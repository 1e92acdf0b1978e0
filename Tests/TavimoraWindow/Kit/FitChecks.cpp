#include "FitChecks.h"

#include "Controls/ElidedLabel.h"
#include "Desk.h"
#include "OwnXvfb.h"
#include "ScreenReader.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QCheckBox>
#include <QRadioButton>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace tavimora::test {

const QList<FitDisplay>& fitDisplays()
{
    static const QList<FitDisplay> displays{
        {"1366x768", "1.25", true},
        {"1920x1080", "2", true},
        {"1366x768", "2", false},
    };
    return displays;
}

void everyTextWhole(QWidget* window, const std::string& where)
{
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->window() != window)
            continue;
        const std::string problem = textCut(widget);
        EXPECT_TRUE(problem.empty()) << where << ": " << problem;
    }
}

QList<QAbstractButton*> standingButtons(QDialog* dialog)
{
    QList<QAbstractButton*> buttons;
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(dialog))
            continue;
        bool scrolls = false;
        for (QWidget* at = button->parentWidget(); at && at != dialog; at = at->parentWidget())
            scrolls = scrolls || qobject_cast<QAbstractScrollArea*>(at);
        if (!scrolls)
            buttons << button;
    }
    return buttons;
}

std::string textCut(QWidget* widget)
{
    const auto name = [&] {
        return std::string(widget->metaObject()->className()) + " " + widget->objectName().toStdString();
    };
    if (auto* elided = qobject_cast<ElidedLabel*>(widget)) {
        // Titles may end in an ellipsis; the player's status, a few words, never does.
        if (elided->objectName() != "player.status")
            return {};
        const int needed = elided->fontMetrics().horizontalAdvance(elided->text());
        if (needed > elided->contentsRect().width())
            return name() + " \"" + elided->text().toStdString() + "\" needs " + std::to_string(needed) +
                   ", has " + std::to_string(elided->contentsRect().width());
        return {};
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text().isEmpty() || label->textFormat() == Qt::RichText)
            return {};
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                return name() + " \"" + label->text().toStdString() + "\" needs " + std::to_string(needed) +
                       " high, has " + std::to_string(label->height());
            return {};
        }
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        if (needed > label->contentsRect().width())
            return name() + " \"" + label->text().toStdString() + "\" needs " + std::to_string(needed) +
                   ", has " + std::to_string(label->contentsRect().width());
        return {};
    }
    if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)) {
        auto* button = static_cast<QAbstractButton*>(widget);
        if (button->sizeHint().width() > button->width())
            return name() + " \"" + button->text().toStdString() + "\" needs " +
                   std::to_string(button->sizeHint().width()) + ", has " + std::to_string(button->width());
    }
    return {};
}

bool allInView()
{
    return qEnvironmentVariable("TAVIMORA_TEST_ALL_IN_VIEW") == "1";
}

void onEachDisplay(const QString& test, const QList<FitDisplay>& displays)
{
    for (const FitDisplay& d : displays) {
        SCOPED_TRACE(std::string(d.size) + " at " + d.factor);
        const OwnXvfb display({QString::fromLatin1(d.size)}, true);
        ASSERT_FALSE(display.display().isEmpty()) << "Xvfb did not start";
        Desk desk(display.display());
        ASSERT_TRUE(desk.running()) << "openbox did not start";
        TempFolder config;
        const ChildRun child = runSelf(test, display.display(),
                                       {{"QT_SCALE_FACTOR", d.factor},
                                        {"TAVIMORA_TEST_FBDIR", display.framebufferFolder()},
                                        {"XDG_CONFIG_HOME", config.path()},
                                        {"TAVIMORA_TEST_ALL_IN_VIEW", d.allInView ? "1" : "0"}});
        EXPECT_TRUE(child.passed) << child.output.toStdString();
    }
}

std::string rectText(const QRect& r)
{
    return QStringLiteral("%1×%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
}

std::string nameOf(const QWidget* widget)
{
    if (!widget)
        return "nothing";
    const QString name = widget->objectName().isEmpty()
                             ? QString::fromLatin1(widget->metaObject()->className())
                             : widget->objectName();
    const auto* label = qobject_cast<const QLabel*>(widget);
    return (label && !label->text().isEmpty() ? name + " \"" + label->text() + "\"" : name).toStdString();
}

QRect workAreaWithPanel()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen->devicePixelRatio();
    const int lowest = qRound(screen->geometry().height() * ratio) - kFitPanel + 1;
    waitUntil(
        [&] { return !ScreenReader::workArea(0).isEmpty() && ScreenReader::workArea(0).height() <= lowest; },
        20000);
    waitUntil([&] { return qRound(screen->availableGeometry().height() * ratio) <= lowest; });
    return ScreenReader::workArea(0);
}

::testing::AssertionResult framedWithin(QWidget* window, const QRect& area)
{
    using namespace ScreenReader;
    const bool within = waitUntil(
        [&] {
            const QRect frame = frameOf(window).area;
            return frame != placeOf(window).area && area.contains(frame);
        },
        10000);
    if (within)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << nameOf(window) << "'s frame " << rectText(frameOf(window).area)
                                         << " is not within the work area " << rectText(area);
}

::testing::AssertionResult shownWhole(QWidget* widget, const QRect& area)
{
    if (!widget)
        return ::testing::AssertionFailure() << "a control is missing";
    if (!widget->isVisible())
        return ::testing::AssertionFailure() << nameOf(widget) << " is hidden";
    QRect r = widget->rect();
    QWidget* at = widget;
    for (; !at->isWindow(); at = at->parentWidget()) {
        r.translate(at->pos());
        if (!at->parentWidget()->rect().contains(r))
            return ::testing::AssertionFailure()
                   << nameOf(widget) << " at " << rectText(r) << " is cut by " << nameOf(at->parentWidget())
                   << " of " << rectText(at->parentWidget()->rect());
    }
    const QRect onScreen =
        ScreenReader::inDevicePixels(at, r).translated(ScreenReader::placeOf(at).area.topLeft());
    if (!area.contains(onScreen))
        return ::testing::AssertionFailure() << nameOf(widget) << " at " << rectText(onScreen)
                                             << " is not within the work area " << rectText(area);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult everyStopShown(QWidget* window, const QRect& area)
{
    QWidget* first = QApplication::focusWidget();
    if (!first || first->window() != window)
        return ::testing::AssertionFailure()
               << "the keys are not with " << nameOf(window) << ", but with " << nameOf(first);
    for (const char* key : {"Tab", "shift+Tab"}) {
        QWidget* at = first;
        for (int step = 0; step < 80; ++step) {
            if (!ScreenReader::pressKey(QString::fromLatin1(key)))
                return ::testing::AssertionFailure() << "xdotool could not press " << key;
            if (!waitUntil([&] { return QApplication::focusWidget() != at; }))
                return ::testing::AssertionFailure() << key << " left the focus on " << nameOf(at);
            at = QApplication::focusWidget();
            // The body scrolls once the focus has come.
            QApplication::processEvents();
            if (::testing::AssertionResult whole = shownWhole(at, area); !whole)
                return whole << " (reached by " << key << ")";
            if (at == first)
                break;
        }
        if (at != first)
            return ::testing::AssertionFailure() << key << " never came back to " << nameOf(first);
    }
    return ::testing::AssertionSuccess();
}

void OpenWindow::open()
{
    screen("s1", "Screen", true);
    window = std::make_unique<MainWindow>(model, services, false);
    window->bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(framedWithin(window.get(), area));
}

}

/*
 * Checks that windows fit small, scaled displays: that texts are not cut and that controls stand
 * whole within the work area. onEachDisplay() starts a display and a window manager for each size
 * and runs the named test again in a child process there. In the child, workAreaWithPanel() gives
 * the room left beside the panel, and framedWithin(), shownWhole() and everyStopShown() compare
 * against it in device pixels. textCut() measures labels by their font and reads combo boxes by
 * painting them into a recorder.
 */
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
#include <QComboBox>
#include <QPaintEngine>
#include <QPainter>
#include <QRadioButton>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace tavimora::test {

namespace {

// A paint engine that only writes down the texts drawn with it and the clip each was drawn in.
class TextRecorder final : public QPaintEngine
{
public:
    // Claims every feature, so QPainter passes its drawing straight on instead of emulating what
    // an engine lacks.
    TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}

    QList<DrawnText> texts;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return QPaintEngine::User; }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    void drawTextItem(const QPointF& at, const QTextItem& item) override
    {
        // The point given is on the baseline, so the box starts an ascent above it: baseline 20,
        // ascent 12 and descent 4 give rows 8 to 24.
        const QRectF box(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        // Without a clip the widget's whole area stands in, so every recorded text has an edge to
        // be measured against.
        const QRectF clip = painter()->hasClipping() ? painter()->clipBoundingRect() : m_whole;
        // A line drawn in several runs (a fallback font for a letter) reads as one.
        if (!texts.isEmpty() && texts.last().clip == clip &&
            qAbs(texts.last().box.bottom() - box.bottom()) < 0.5 &&
            qAbs(texts.last().box.right() - box.left()) < 1) {
            texts.last().text += item.text();
            texts.last().box = texts.last().box.united(box);
            return;
        }
        texts << DrawnText{item.text(), box, clip};
    }

    void setWhole(const QRectF& whole) { m_whole = whole; }

private:
    QRectF m_whole;
};

// A device of the widget's size and resolution, so its texts lay out as on the screen, that paints into a
// TextRecorder.
class TextDevice final : public QPaintDevice
{
public:
    explicit TextDevice(QWidget* widget) : m_widget(widget) { m_engine.setWhole(QRectF(widget->rect())); }

    QPaintEngine* paintEngine() const override { return &m_engine; }
    QList<DrawnText> texts() const { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_widget->width();
        case PdmHeight:
            return m_widget->height();
        case PdmWidthMM:
            return m_widget->widthMM();
        case PdmHeightMM:
            return m_widget->heightMM();
        case PdmNumColors:
            return m_widget->colorCount();
        case PdmDepth:
            return m_widget->depth();
        case PdmDpiX:
            return m_widget->logicalDpiX();
        case PdmDpiY:
            return m_widget->logicalDpiY();
        case PdmPhysicalDpiX:
            return m_widget->physicalDpiX();
        case PdmPhysicalDpiY:
            return m_widget->physicalDpiY();
        case PdmDevicePixelRatio:
            return int(m_widget->devicePixelRatio());
        case PdmDevicePixelRatioScaled:
            // Keeps the fraction that the plain ratio above drops: 1.25 goes out as 1 there, but
            // here multiplied by Qt's fixed scale.
            return int(m_widget->devicePixelRatioF() * devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QWidget* m_widget;
    // Mutable because paintEngine() is const but has to hand out an engine that can be written to.
    mutable TextRecorder m_engine;
};

}

QList<DrawnText> drawnTexts(QWidget* widget)
{
    TextDevice device(widget);
    // The empty flags leave out the background and the child widgets that render() draws by
    // default, so only the widget's own texts are recorded.
    widget->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    return device.texts();
}

const QList<FitDisplay>& fitDisplays()
{
    // Divided by the factor, these leave about 1093 by 614, 960 by 540 and 683 by 384 logical
    // pixels; only on the last does allInView() give false in the child.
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
        // findChildren also reaches into dialogs owned by this window, which are windows of their
        // own and are left out.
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
        // One scroll area anywhere between the button and the dialog is enough to leave it out,
        // since scrolling may take it out of view.
        for (QWidget* at = button->parentWidget(); at && at != dialog; at = at->parentWidget())
            scrolls = scrolls || qobject_cast<QAbstractScrollArea*>(at);
        if (!scrolls)
            buttons << button;
    }
    return buttons;
}

// Gives an empty string when nothing is cut, otherwise a sentence for the failure message. The
// first kind that matches decides, and a widget of none of these kinds also gives an empty string,
// so that answer does not mean it was measured.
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
        // Rich text holds markup, whose width would be measured along with the words.
        if (label->text().isEmpty() || label->textFormat() == Qt::RichText)
            return {};
        if (label->wordWrap()) {
            // A wrapped label runs out of height, not width, so it is asked how tall it must be at
            // its present width.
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
    if (auto* picker = qobject_cast<QComboBox*>(widget); picker && !picker->isEditable()) {
        const QString whole = picker->currentIndex() < 0 ? picker->placeholderText() : picker->currentText();
        for (const DrawnText& drawn : drawnTexts(picker)) {
            if (drawn.box.left() < drawn.clip.left() - 0.5 || drawn.box.right() > drawn.clip.right() + 0.5)
                return name() + " \"" + drawn.text.toStdString() + "\" takes " +
                       rectText(drawn.box.toAlignedRect()) + ", cut at " + rectText(drawn.clip.toRect());
            // An ellipsis is allowed if the rest is the start of the whole text: "High c…" passes
            // for "High contrast", while a text that stops without one fails.
            const bool shortened =
                drawn.text.endsWith(QChar(0x2026)) && whole.startsWith(drawn.text.chopped(1));
            if (drawn.text != whole && !shortened)
                return name() + " shows \"" + drawn.text.toStdString() + "\" for \"" + whole.toStdString() +
                       "\"";
        }
        return {};
    }
    if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)) {
        auto* button = static_cast<QAbstractButton*>(widget);
        // The size hint includes the indicator and the gap beside it, so it is compared with the
        // full width.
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
        // Qt reads the scale factor when the application starts, so each display needs a process
        // of its own. The window manager is declared after its X server and therefore ends before
        // it. A server or manager that does not start ends the whole run, while a failed child
        // still lets the next display have its turn.
        const OwnXvfb display({QString::fromLatin1(d.size)}, true);
        ASSERT_FALSE(display.display().isEmpty()) << "Xvfb did not start";
        Desk desk(display.display());
        ASSERT_TRUE(desk.running()) << "openbox did not start";
        // A new configuration folder for each run, so settings saved by one child do not reach the
        // next.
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
    // QRect(10, 20, 300, 40) reads "300×40+10+20".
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
    // The 1 leaves room for rounding, as the height comes back from logical pixels: 614 at 1.25 is
    // 767.5, taken as 768.
    const int lowest = qRound(screen->geometry().height() * ratio) - kFitPanel + 1;
    waitUntil(
        [&] { return !ScreenReader::workArea(0).isEmpty() && ScreenReader::workArea(0).height() <= lowest; },
        20000);
    // Qt learns of the new work area after the X server does, so its own figure is waited for as
    // well before windows are placed by it.
    waitUntil([&] { return qRound(screen->availableGeometry().height() * ratio) <= lowest; });
    return ScreenReader::workArea(0);
}

::testing::AssertionResult framedWithin(QWidget* window, const QRect& area)
{
    using namespace ScreenReader;
    const bool within = waitUntil(
        [&] {
            const QRect frame = frameOf(window).area;
            // Until the window manager has put its frame around the window, both areas are the
            // same; asking for a difference keeps an undecorated window from passing.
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
    // Carries the rectangle up through each parent, which must contain it whole. A button 30 high
    // at y 380 in a viewport 400 high ends at row 409 and is reported as cut.
    for (; !at->isWindow(); at = at->parentWidget()) {
        r.translate(at->pos());
        if (!at->parentWidget()->rect().contains(r))
            return ::testing::AssertionFailure()
                   << nameOf(widget) << " at " << rectText(r) << " is cut by " << nameOf(at->parentWidget())
                   << " of " << rectText(at->parentWidget()->rect());
    }
    // `at` is the window by now. The rectangle turns into device pixels before the window's place
    // is added, because that place is already in them.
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
    // Goes round once forwards and once backwards. Each round must end on the control it began
    // with, so both start from the same place, and that control is checked last, when the focus
    // returns to it.
    for (const char* key : {"Tab", "shift+Tab"}) {
        QWidget* at = first;
        // The limit ends a round that circles without meeting its start; a window with more than
        // 80 stops would fail here too.
        for (int step = 0; step < 80; ++step) {
            if (!ScreenReader::pressKey(QString::fromLatin1(key)))
                return ::testing::AssertionFailure() << "xdotool could not press " << key;
            // The focus has to move at each press, so a window with a single stop does not pass.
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
    // The model gets its screen before the window is built on it. The window is then waited for
    // until it is exposed and framed within `area`, so a test that goes on from here can measure
    // it at once.
    screen("s1", "Screen", true);
    window = std::make_unique<MainWindow>(model, services, false);
    window->bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(framedWithin(window.get(), area));
}

}

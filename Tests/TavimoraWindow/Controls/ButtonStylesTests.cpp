#include "Controls/ButtonStyles.h"
#include "Contrast.h"

#include "Controls/Theme.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace tavimora::test {

namespace {

int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// A row of buttons on a page, as a page lays them out.
struct Row
{
    QWidget page;
    QHBoxLayout* layout = new QHBoxLayout(&page);

    template <typename T = QPushButton> T* add(const QString& text)
    {
        auto* button = new T(&page);
        button->setText(text);
        layout->addWidget(button);
        return button;
    }
    void show()
    {
        Theme::tint(&page);
        page.show();
        page.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&page));
    }
    // What the button shows, as painted on the page.
    static QImage shown(QWidget* widget) { return widget->grab().toImage(); }
    // The fill, left of the label, halfway down.
    static QColor fillOf(QWidget* widget)
    {
        const QImage image = shown(widget);
        return image.pixelColor(7, image.height() / 2);
    }
    // The outermost column halfway down: where the focus ring lies.
    static QColor edgeOf(QWidget* widget)
    {
        const QImage image = shown(widget);
        return image.pixelColor(0, image.height() / 2);
    }
    static bool hasInk(const QImage& image, const QColor& ink, int within = 12)
    {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (distance(image.pixelColor(x, y), ink) < within)
                    return true;
        return false;
    }
};

}

TEST(ButtonStyles, ProminentOrdinaryAndDisabledReadApart)
{
    Row row;
    QPushButton* prominent = row.add("Save diagnostics…");
    makeProminent(prominent);
    QPushButton* ordinary = row.add("Show logs");
    makeOrdinary(ordinary);
    QPushButton* off = row.add("Apply");
    makeProminent(off);
    off->setEnabled(false);
    QPushButton* offOrdinary = row.add("Details");
    makeOrdinary(offOrdinary);
    offOrdinary->setEnabled(false);
    row.show();

    const QColor page = row.page.palette().color(QPalette::Window);
    // Prominent: crimson with white text.
    EXPECT_LT(distance(Row::fillOf(prominent), Theme::crimson()), 12);
    EXPECT_TRUE(Row::hasInk(Row::shown(prominent), Qt::white));
    // Ordinary: a light fill apart from crimson, with dark text.
    EXPECT_GT(distance(Row::fillOf(ordinary), Theme::crimson()), 200);
    EXPECT_TRUE(Row::hasInk(Row::shown(ordinary), ordinary->palette().color(QPalette::ButtonText), 60));
    // Disabled: one look whatever the style, apart from both enabled looks, and no crimson left in it.
    EXPECT_EQ(Row::fillOf(off), Row::fillOf(offOrdinary));
    EXPECT_GT(distance(Row::fillOf(off), Theme::crimson()), 200);
    EXPECT_GT(distance(Row::fillOf(off), Row::fillOf(ordinary)), 12);
    EXPECT_LT(distance(Row::fillOf(off), page), 40);
    EXPECT_FALSE(Row::hasInk(Row::shown(off), Qt::white));
}

TEST(ButtonStyles, AFocusedButtonIsRingedApartFromItsFillAndThePage)
{
    Row row;
    auto* elsewhere = row.add("Elsewhere");
    QPushButton* prominent = row.add("Import…");
    makeProminent(prominent);
    QPushButton* ordinary = row.add("Details");
    makeOrdinary(ordinary);
    auto* tool = row.add<QToolButton>(QString());
    tool->setIcon(Theme::symbol("house"));
    makeProminent(tool);
    auto* segment = row.add<QToolButton>("Pictures");
    segment->setCheckable(true);
    segment->setChecked(true);
    makeOrdinary(segment);
    row.show();

    const QColor page = row.page.palette().color(QPalette::Window);
    for (QAbstractButton* button :
         std::initializer_list<QAbstractButton*>{prominent, ordinary, tool, segment}) {
        SCOPED_TRACE(button->text().toStdString());
        elsewhere->setFocus(Qt::TabFocusReason);
        EXPECT_LT(distance(Row::edgeOf(button), page), 12) << "no ring while another control has the focus";
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        const QColor ring = Row::edgeOf(button);
        EXPECT_GE(contrast(ring, page), 3.0);
        EXPECT_GE(contrast(ring, Row::fillOf(button)), 3.0);
    }
    // The checked segment takes the crimson fill; the prominent tool button's symbol is drawn white.
    EXPECT_LT(distance(Row::fillOf(segment), Theme::crimson()), 12);
    EXPECT_TRUE(Row::hasInk(Row::shown(tool), Qt::white));
}

}

#include "Controls/Panel.h"

#include "Controls/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tavimora {

namespace {

// The content column claims no minimum width: a column measures its wrapped texts at the widest of its
// parts' minimums when that is wider than the room it is given, so a row too wide for a narrow window
// would cut the texts around it.
class ContentColumn : public QVBoxLayout
{
public:
    QSize minimumSize() const override { return {0, QVBoxLayout::minimumSize().height()}; }
};

}

Panel::Panel(const QString& title, const std::optional<QString>& subtitle, QWidget* parent) : QFrame(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);

    auto* heading = new QVBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(3);
    m_title = Theme::plainLabel(title, this);
    m_title->setFont(Theme::headlineFont());
    heading->addWidget(m_title);
    if (subtitle) {
        m_subtitle = Theme::plainLabel(*subtitle, this);
        m_subtitle->setFont(Theme::calloutFont());
        m_subtitle->setWordWrap(true);
        Theme::makeSecondary(m_subtitle);
        heading->addWidget(m_subtitle);
    }
    outer->addLayout(heading);

    m_content = new ContentColumn;
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(12);
    outer->addLayout(m_content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize Panel::minimumSizeHint() const
{
    // A panel takes the width its column gives it. A minimum wider than the column (a row of buttons in
    // a narrow column) would make the column's layout measure the panel's wrapped texts for a width the
    // panel never gets, and cut their last lines.
    return {0, QFrame::minimumSizeHint().height()};
}

void Panel::paintShade(QWidget* widget)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(widget->rect()), 10, 10);
    const QColor window = widget->palette().color(QPalette::Window);
    painter.fillPath(shape, window.lightness() > 128 ? window.darker(106) : window.lighter(125));
}

void Panel::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    paintShade(this);
}

}

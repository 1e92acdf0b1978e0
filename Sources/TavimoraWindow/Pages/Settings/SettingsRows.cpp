/*
 * Makes the small building blocks that the settings panels share: rows, captions, dividers,
 * pickers, checkboxes and buttons with a common look. The functions return plain Qt widgets owned
 * by their parent, and the two row builders take over the widgets handed to them. The rows set no
 * values and make no connections; that is left to the panels.
 */
#include "SettingsRows.h"

#include "Controls/Picker.h"
#include "Controls/ButtonStyles.h"
#include "Controls/SelectableLabel.h"
#include "Controls/Theme.h"
#include "Controls/WheelGuard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace tavimora::SettingsRows {

namespace {

// A row that holds a lead and a control side by side, and stacks them when its width is too small.
// The choice is made again on each resize, so no caller has to watch the window.
class SideBySide : public QWidget
{
    static constexpr int kBeside = 16;
    static constexpr int kUnder = 6;

public:
    SideBySide(QWidget* lead, QWidget* control, int leadWidth, QWidget* parent)
        : QWidget(parent), m_control(control), m_leadWidth(leadWidth)
    {
        m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(kBeside);
        // Callers make both widgets under another parent; from here on the row owns them and they
        // are destroyed with it.
        lead->setParent(this);
        control->setParent(this);
        m_layout->addWidget(lead, 1);
        m_layout->addWidget(control, 0, Qt::AlignVCenter);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // Decided by the width alone, so the row never flips back and forth as its height changes.
        const bool under = width() < m_leadWidth + kBeside + m_control->width();
        // With a lead of 300 and a control of 210 the limit is 300 + 16 + 210 = 526: at 525 the
        // control goes under, at 526 it stays beside.
        const auto direction = under ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        // Most resizes do not cross the limit; leaving here spares the layout needless changes.
        if (m_layout->direction() == direction)
            return;
        m_layout->setDirection(direction);
        // The alignment has to follow the direction: centred against the lead when beside it, at
        // the left edge when under it.
        m_layout->setAlignment(m_control, under ? Qt::AlignLeft : Qt::AlignVCenter);
        m_layout->setSpacing(under ? kUnder : kBeside);
    }

private:
    QBoxLayout* m_layout = nullptr;
    QWidget* m_control;
    // The width the lead's text needs on one line, as measured by the caller. The lead's actual
    // width would not do, since its text can wrap and become narrower.
    int m_leadWidth;
};

}

QWidget* sideBySide(QWidget* lead, QWidget* control, int leadWidth, QWidget* parent)
{
    return new SideBySide(lead, control, leadWidth, parent);
}

QLabel* caption(const QString& text, QWidget* parent)
{
    QLabel* label = Theme::plainLabel(text, parent);
    label->setFont(Theme::captionFont());
    Theme::makeSecondary(label);
    label->setWordWrap(true);
    return label;
}

QLabel* selectablePath(const QString& text, QWidget* parent)
{
    auto* label = new SelectableLabel(parent);
    label->setText(text);
    label->setFont(Theme::captionFont());
    Theme::makeSecondary(label);
    label->setWordWrap(true);
    return label;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QComboBox* choice(const QString& id, const QString& label, int width, QWidget* parent)
{
    auto* box = new Picker(parent);
    ringFocus(box);
    box->setObjectName(id);
    box->setAccessibleName(label);
    box->setFixedWidth(width);
    // The fixed width rules, and this policy keeps long entries from raising the width the box
    // asks for.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    guardWheel(box);
    return box;
}

QWidget* choiceRow(const QString& label, QComboBox* choice, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* text = Theme::plainLabel(label, row);
    text->setBuddy(choice);
    // A long question goes on to a second line in a narrow window rather than losing its end.
    text->setWordWrap(true);
    // A label 80 wide keeps its 80 and stays on one line; one 300 wide may shrink to 120 and wrap.
    text->setMinimumWidth(std::min(120, text->fontMetrics().horizontalAdvance(label)));
    layout->addWidget(text, 1);
    choice->setParent(row);
    layout->addWidget(choice, 0, Qt::AlignVCenter);
    return row;
}

QCheckBox* toggle(const QString& id, const QString& label, QWidget* parent)
{
    // A checkbox's text is taken as a mnemonic: "&" is doubled so it shows as written.
    auto* box = new QCheckBox(QString(label).replace(u'&', QStringLiteral("&&")), parent);
    ringFocus(box);
    box->setObjectName(id);
    // The accessible name takes the label without doubling: "A & B" is passed to the checkbox as
    // "A && B" but announced as written.
    box->setAccessibleName(label);
    return box;
}

QPushButton* button(const QString& id, const QString& text, bool prominent, QWidget* parent)
{
    auto* push = new QPushButton(QString(text).replace(u'&', QStringLiteral("&&")), parent);
    if (!id.isEmpty())
        push->setObjectName(id);
    push->setAccessibleName(text);
    // In a dialog, an auto-default button could be pressed by the Enter key; these react to being
    // activated themselves.
    push->setAutoDefault(false);
    push->setDefault(false);
    if (prominent)
        makeProminent(push);
    else
        makeOrdinary(push);
    return push;
}

void select(QComboBox* choice, const QVariant& value)
{
    // A value that is not in the list gives -1, which leaves the box with nothing selected, so
    // entries must be added before this is called.
    choice->setCurrentIndex(choice->findData(value));
}

}

/*
 * Puts the settings panels under one another in a scrolling column, below a header and a warning
 * about settings.json. The panels get the same model and services and look after themselves; the
 * page does not keep pointers to them. What it does track is whether the settings can be written,
 * and the warning is shown or hidden by that.
 */
#include "SettingsPage.h"

#include "Controls/PageHeader.h"
#include "Controls/Theme.h"
#include "Model/AppModel.h"
#include "Pages/Settings/AccessibilityPanel.h"
#include "Pages/Settings/GeneralPanel.h"
#include "Pages/Settings/LinkImportPanel.h"
#include "Pages/Settings/PowerPanel.h"
#include "Pages/Settings/ScreenSaverPanel.h"
#include "Pages/Settings/SharpeningPanel.h"
#include "Pages/Settings/TransitionsPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tavimora {

SettingsPage::SettingsPage(AppModel& model, WindowServices& services, QWidget* parent)
    : QScrollArea(parent), m_model(model)
{
    setObjectName(QStringLiteral("page.settings"));
    setAccessibleName(QStringLiteral("Settings"));
    // The column takes the width of the viewport, so texts wrap to fit. With the horizontal bar
    // off, content wider than the window could not be reached by a scroll bar.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The page scrolls to whichever control the keyboard reaches; it is no Tab stop itself, which would
    // take the focus and show nothing.
    setFocusPolicy(Qt::NoFocus);
    // A bar that is always there keeps the viewport's width the same as the content grows or
    // shrinks, so wrapped texts and rows arranged by width do not shift.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(18);
    layout->addWidget(new PageHeader(QStringLiteral("Settings"),
                                     QStringLiteral("Power behaviour is your choice, not Tavimora's policy."),
                                     column));

    // Symbol and words share one container, so a single setVisible call covers both.
    m_readOnly = new QWidget(column);
    m_readOnly->setObjectName(QStringLiteral("settings.readOnly"));
    auto* warning = new QHBoxLayout(m_readOnly);
    warning->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(m_readOnly);
    icon->setObjectName(QStringLiteral("settings.readOnly.symbol"));
    icon->setPixmap(
        Theme::symbol(QStringLiteral("exclamationmark.triangle.fill"), Theme::crimson()).pixmap(16, 16));
    warning->addWidget(icon, 0, Qt::AlignTop);
    const QString text =
        QStringLiteral("settings.json could not be read, so it is being left exactly as it is. "
                       "Changes made here last until Tavimora quits. Fix the file and Tavimora "
                       "starts again with it.");
    QLabel* words = Theme::plainLabel(text, m_readOnly);
    words->setWordWrap(true);
    // Starting from the label's own palette changes the text colour and keeps its other colours.
    QPalette palette = words->palette();
    palette.setColor(QPalette::WindowText, Theme::crimson());
    words->setPalette(palette);
    warning->addWidget(words, 1);
    m_readOnly->setAccessibleName(text);
    layout->addWidget(m_readOnly);

    layout->addWidget(new GeneralPanel(model, services, column));
    layout->addWidget(new PowerPanel(model, services, column));
    layout->addWidget(new ScreenSaverPanel(model, services, column));
    layout->addWidget(new AccessibilityPanel(model, services, column));
    layout->addWidget(new SharpeningPanel(model, services, column));
    layout->addWidget(new TransitionsPanel(model, services, column));
    layout->addWidget(new LinkImportPanel(model, services, column));
    // The stretch takes any spare height, so in a tall window the panels stay together at the top.
    layout->addStretch(1);
    // Set after the layout is in place, as QScrollArea requires for the content to show. The
    // scroll area takes ownership of the column here.
    setWidget(column);

    // Connected after the warning exists; the direct call that follows sets the first state, since
    // the signal reports later changes alone.
    connect(&m_model, &AppModel::settingsWritableChanged, this, &SettingsPage::showModel);
    showModel();
}

void SettingsPage::showModel()
{
    m_readOnly->setVisible(!m_model.settingsWritable());
}

}

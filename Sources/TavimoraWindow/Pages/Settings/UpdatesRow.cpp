/*
 * Shows the state of the application's updates and passes on the user's wishes about them. Clicks
 * go to the model's actions, and showModel() turns the model's status into visibility, check mark,
 * caption and button text. It runs once at the end of construction and again on each change
 * signal.
 */
#include "UpdatesRow.h"

#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Pages/Settings/SettingsRows.h"
#include "Pages/Settings/SettingsTexts.h"
#include "Shell/WindowServices.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tavimora {

UpdatesRow::UpdatesRow(AppModel& model, WindowServices& services, QWidget* parent)
    : QWidget(parent), m_model(model), m_services(services)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_divider = SettingsRows::divider(this);
    layout->addWidget(m_divider);

    auto* row = new QHBoxLayout;
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    m_automatic = SettingsRows::toggle(QStringLiteral("settings.autoCheckUpdates"),
                                       QStringLiteral("Check for updates automatically"), this);
    column->addWidget(m_automatic);
    m_status = SettingsRows::caption(QString(), this);
    m_status->setObjectName(QStringLiteral("settings.updateStatus"));
    column->addWidget(m_status);
    row->addLayout(column, 1);
    m_check = SettingsRows::button(QStringLiteral("settings.checkForUpdates"), QStringLiteral("Check Now"),
                                   false, this);
    row->addWidget(m_check, 0, Qt::AlignVCenter);
    layout->addLayout(row);

    connect(m_automatic, &QCheckBox::clicked, this, [this](bool on) {
        if (AppActions* actions = m_model.actions())
            actions->setAutoCheckAppUpdates(on);
        // Sets the box back to the model's value, which undoes the click if no actions were there
        // to take it.
        showModel();
    });
    connect(m_check, &QPushButton::clicked, this, [this] {
        if (AppActions* actions = m_model.actions())
            actions->checkForAppUpdates();
    });
    connect(&m_model, &AppModel::appUpdatesChanged, this, &UpdatesRow::showModel);
    showModel();
}

void UpdatesRow::showModel()
{
    const AppUpdateStatus status = m_model.appUpdates();
    const bool running = status.running;
    // Three states result. With the service running, everything shows; with just a problem to
    // report, the caption stays and the box and button go; with neither, the whole row is hidden.
    setVisible(running || status.problem.has_value());
    m_automatic->setVisible(running);
    m_check->setVisible(running);
    {
        const QSignalBlocker blocker(m_automatic);
        m_automatic->setChecked(status.automatic);
    }
    // The age of the last check is worked out here, so "just now" stays on screen until the next
    // call.
    const QString text =
        running
            ? SettingsTexts::updateCaption(status, m_services.appVersion, m_services.now())
            : QStringLiteral("Updates are not available in this copy: ") + status.problem.value_or(QString());
    m_status->setText(text);
    // Set along with the text, so assistive technology reads the same words as are shown.
    m_status->setAccessibleName(text);
    // The button keeps its action in both cases; the label alone tells that an update is waiting.
    const QString label = status.waiting ? QString::fromUtf8("Update…") : QStringLiteral("Check Now");
    m_check->setText(label);
    m_check->setAccessibleName(label);
}

}

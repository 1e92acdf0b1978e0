/*
 * Shows the state of the screen-saver module and lets the user install, update, remove or start it
 * and choose what it plays. Buttons call AppActions directly, while the picker and the sound box
 * edit a copy of ScreensaverSettings and send it whole. Showing the page asks for a fresh status.
 * Changes to the status, the settings or the library all lead to showModel, which also rebuilds
 * the picker's entries, so the panel keeps no state beyond its widgets.
 */
#include "ScreenSaverPanel.h"

#include "Controls/Theme.h"
#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Pages/Settings/SettingsRows.h"
#include "Pages/Settings/SettingsTexts.h"
#include "Shell/WindowServices.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace tavimora {

namespace {

// Entries are told apart from "Same as my desktop" (an empty text) by their item id.
const QString kSameAsDesktop;

}

ScreenSaverPanel::ScreenSaverPanel(AppModel& model, WindowServices& services, QWidget* parent)
    : Panel(QStringLiteral("Screen saver"),
            QStringLiteral(
                "Plays your wallpaper when the computer is left alone: what each screen shows, as it "
                "shows it."),
            parent),
      m_model(model)
{
    // Makes a click handler out of a member function of AppActions. The actions object is looked
    // up at the click rather than now, so the handler follows the model and does nothing while
    // there is none.
    const auto act = [this](void (AppActions::*call)()) {
        return [this, call] {
            if (AppActions* actions = m_model.actions())
                (actions->*call)();
        };
    };

    auto* lead = new QWidget(this);
    auto* texts = new QVBoxLayout(lead);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    // Created empty but needed early: its font measures the status texts below, before showModel
    // gives it one.
    m_status = Theme::plainLabel(QString(), lead);
    m_status->setObjectName(QStringLiteral("saver.status"));
    m_status->setWordWrap(true);
    texts->addWidget(m_status);
    m_chosen = SettingsRows::caption(QString(), lead);
    m_chosen->setObjectName(QStringLiteral("saver.chosen"));
    texts->addWidget(m_chosen);
    auto* statusButtons = new QWidget(this);
    auto* buttonLine = new QHBoxLayout(statusButtons);
    buttonLine->setContentsMargins(0, 0, 0, 0);
    m_install = SettingsRows::button(QStringLiteral("saver.install"),
                                     QStringLiteral("Install the screen saver"), true, statusButtons);
    m_remove =
        SettingsRows::button(QStringLiteral("saver.remove"), QStringLiteral("Remove"), false, statusButtons);
    buttonLine->addWidget(m_install);
    buttonLine->addWidget(m_remove);
    // The buttons go under the status where its longest text would not stand on one line beside them,
    // and the status wraps where even the row's whole width is too narrow for it.
    int statusWidth = 0;
    for (SaverStatus::Installed installed : {SaverStatus::Installed::no, SaverStatus::Installed::current,
                                             SaverStatus::Installed::older, SaverStatus::Installed::newer})
        statusWidth =
            std::max(statusWidth,
                     m_status->fontMetrics().horizontalAdvance(SettingsTexts::saverStatusText(installed)));
    // The widest of the four texts sets the limit, not the current one, so the row does not change
    // its arrangement when the status does. Widths of 180, 240, 310 and 220 would give 310, passed
    // on as 312.
    content()->addWidget(SettingsRows::sideBySide(lead, statusButtons, statusWidth + 2, this));
    connect(m_install, &QPushButton::clicked, this, act(&AppActions::installSaver));
    connect(m_remove, &QPushButton::clicked, this, act(&AppActions::removeSaver));

    auto* buttons = new QHBoxLayout;
    // This button has no member because its visibility is settled once, here. If
    // saverSettingsAvailable is not set, the button is shown.
    QPushButton* openSettings = SettingsRows::button(
        QStringLiteral("saver.openSettings"), QString::fromUtf8("Open xscreensaver settings…"), false, this);
    // Only where xscreensaver's settings program is there to start.
    openSettings->setVisible(!services.saverSettingsAvailable || services.saverSettingsAvailable());
    m_start =
        SettingsRows::button(QStringLiteral("saver.start"), QStringLiteral("Start it now"), false, this);
    buttons->addWidget(openSettings);
    buttons->addWidget(m_start);
    buttons->addStretch(1);
    content()->addLayout(buttons);
    connect(openSettings, &QPushButton::clicked, this, act(&AppActions::openWallpaperSettings));
    connect(m_start, &QPushButton::clicked, this, act(&AppActions::startScreenSaver));

    content()->addWidget(SettingsRows::divider(this));
    m_whatPlays =
        SettingsRows::choice(QStringLiteral("saver.whatPlays"), QStringLiteral("What plays"), 260, this);
    content()->addWidget(SettingsRows::choiceRow(QStringLiteral("What plays"), m_whatPlays, this));
    connect(m_whatPlays, &QComboBox::activated, this, [this](int index) {
        // Read before the action runs, since a refresh clears the picker and the index would then
        // point into a new list.
        const QString value = m_whatPlays->itemData(index).toString();
        if (AppActions* actions = m_model.actions()) {
            // Starting from the model's current section keeps playSound as it is while the item
            // changes.
            ScreensaverSettings screensaver = m_model.screensaver();
            // An empty id is stored as no id at all, and showEntries turns that back into the
            // desktop entry with value_or.
            screensaver.itemId = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
            actions->setScreensaver(screensaver);
        }
        showModel();
    });
    m_sound = SettingsRows::toggle(QStringLiteral("saver.sound"), QStringLiteral("Play sound"), this);
    content()->addWidget(m_sound);
    connect(m_sound, &QCheckBox::clicked, this, [this](bool on) {
        if (AppActions* actions = m_model.actions()) {
            ScreensaverSettings screensaver = m_model.screensaver();
            screensaver.playSound = on;
            actions->setScreensaver(screensaver);
        }
        // If the setting could not be stored, this puts the tick back to the model's value.
        showModel();
    });
    content()->addWidget(SettingsRows::caption(
        QStringLiteral(
            "xscreensaver decides when it starts and whether your password is asked when it ends: "
            "\"Blank After\" and \"Lock Screen After\" in its settings. A web wallpaper is shown as its "
            "picture."),
        this));

    for (auto signal : {&AppModel::saverStatusChanged, &AppModel::screensaverChanged})
        connect(&m_model, signal, this, &ScreenSaverPanel::showModel);
    // Titles, missing files and removed items change the picker's entries, so a new library
    // revision needs the same refresh as a new setting.
    connect(&m_model, &AppModel::libraryRevisionChanged, this, &ScreenSaverPanel::showModel);
    showModel();
}

// Spontaneous show events come from the window system, for instance when a minimized window is
// restored, and do not ask for the status again. The request itself redraws nothing here; the
// panel is redrawn when saverStatusChanged arrives.
void ScreenSaverPanel::showEvent(QShowEvent* event)
{
    Panel::showEvent(event);
    // xscreensaver's choice and idle time may have changed since the page was last shown.
    if (!event->spontaneous())
        if (AppActions* actions = m_model.actions())
            actions->refreshSaverStatus();
}

// Rebuilds the picker from the library and then selects the stored choice, adding an entry for it
// if the library loop gave none. It changes the display alone and leaves the setting untouched.
void ScreenSaverPanel::showEntries()
{
    const QSignalBlocker blocker(m_whatPlays);
    m_whatPlays->clear();
    m_whatPlays->addItem(QStringLiteral("Same as my desktop"), kSameAsDesktop);
    for (const LibraryItem& item : m_model.items()) {
        if (item.kind == WallpaperKind::none || item.missing)
            continue;
        m_whatPlays->addItem(item.kind == WallpaperKind::web ? item.title + QStringLiteral(" (as a picture)")
                                                             : item.title,
                             item.id);
    }
    // A choice the library no longer offers stays stored as it is; the picker says so rather than
    // pretend another entry is chosen.
    const QString stored = m_model.screensaver().itemId.value_or(kSameAsDesktop);
    // Say the stored id belongs to an item whose file is missing: the loop skipped it, findData
    // gives -1, and the item's title is added with a remark. If the library has no such item, the
    // general text is used. Either way the entry carries the stored id, so the selection below
    // finds it.
    if (m_whatPlays->findData(stored) < 0) {
        const std::optional<LibraryItem> kept = m_model.item(stored);
        m_whatPlays->addItem(kept ? kept->title + QStringLiteral(" (its file is missing)")
                                  : QStringLiteral("A wallpaper no longer in the library"),
                             stored);
    }
    SettingsRows::select(m_whatPlays, stored);
}

// Needs the widgets built by the constructor, and can be repeated at will because it sets
// everything from the model.
void ScreenSaverPanel::showModel()
{
    using Installed = SaverStatus::Installed;
    const SaverStatus status = m_model.saverStatus();
    m_status->setText(SettingsTexts::saverStatusText(status.installed));
    m_chosen->setText(SettingsTexts::chosenText(status));
    // With no module there is just the install button, with an older one both update and remove,
    // and with a current or newer one just remove.
    const bool canInstall = status.installed == Installed::no || status.installed == Installed::older;
    m_install->setVisible(canInstall);
    const QString installText = status.installed == Installed::older
                                    ? QStringLiteral("Update it")
                                    : QStringLiteral("Install the screen saver");
    m_install->setText(installText);
    // The accessible name was fixed when the button was made, so it has to change along with the
    // text or a screen reader would go on announcing the old action.
    m_install->setAccessibleName(installText);
    m_remove->setVisible(status.installed != Installed::no);
    // An installed module is not enough to start it: the button follows chosen, and the tooltip is
    // picked by the same flag.
    m_start->setEnabled(status.chosen);
    m_start->setToolTip(SettingsTexts::startNowTooltip(status.chosen));

    showEntries();
    const QSignalBlocker blocker(m_sound);
    m_sound->setChecked(m_model.screensaver().playSound);
}

}

/*
 * Shows one screen's assignment from the model and sends the user's changes back through the
 * model's actions. The controls hold no settings of their own: a handler starts from current(),
 * makes a new assignment and passes it to send, and showModel then sets the controls from the
 * model again. The same showModel runs on the model's change signals, so changes made elsewhere
 * appear too. User signals such as activated and clicked drive the handlers, so refilling the
 * controls from code does not send anything.
 */
#include "Pages/Screens/ScreenEditor.h"

#include "Controls/Picker.h"
#include "Controls/ButtonStyles.h"
#include "Controls/WheelGuard.h"
#include "Model/AppActions.h"
#include "Pages/PageParts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tavimora {

using ScreensRules::Source;

namespace {

// A screen's picker changes the screen only when a row is chosen in its list: every choice stores the
// settings and reloads the screens with a transition, so a closed picker never steps through its rows
// on the arrows, the wheel or a typed letter. A key opens the list instead (a letter then finds its row
// there) and the wheel goes on to the page.
class ChooseInList : public QObject
{
public:
    // Parented to the combo box, so the filter is deleted with it.
    explicit ChooseInList(QComboBox* combo) : QObject(combo), m_combo(combo) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Once the list is open, its keys and wheel work as usual; the filter acts on the closed
        // picker alone.
        if (watched != m_combo || m_combo->view()->isVisible())
            return false;
        if (event->type() == QEvent::Wheel) {
            // Returning true keeps the event from the picker, and ignoring it lets Qt offer it to
            // the parent widget, which is how the page still scrolls.
            event->ignore();
            return true;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool steps = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down ||
                           key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown ||
                           key->key() == Qt::Key_Home || key->key() == Qt::Key_End;
        // Any printable character counts, digits included, and Shift is allowed: Shift+A opens the
        // list, while Ctrl+C passes through. Space is left out, so the combo box handles it by
        // itself.
        const bool letter =
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
            !key->text().isEmpty() && key->text().at(0).isPrint() && !key->text().at(0).isSpace();
        if (!steps && !letter)
            return false;
        // Opened before the search, so the typed letter moves the current row in a visible list.
        // The row is not chosen until the user activates it. An arrow key just opens the list,
        // without taking a step.
        m_combo->showPopup();
        if (letter)
            m_combo->view()->keyboardSearch(key->text());
        return true;
    }

private:
    QComboBox* m_combo;
};

// Wraps a picker and its caption in a row that can be shown or hidden as one. The row is returned
// without a parent, and the combo box becomes its child through the layout; the caller must put
// the row into a layout of its own.
QWidget* pickerRow(const QString& label, QComboBox* combo, const QString& identifier)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    QLabel* caption = PageParts::plainLabel(label);
    caption->setBuddy(combo);
    combo->setObjectName(identifier);
    combo->setAccessibleName(label);
    combo->setMaximumWidth(360);
    // The width follows the 24 characters below and not the longest entry, so the row keeps its
    // size when showModel refills the list.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(24);
    guardWheel(combo);
    ringFocus(combo);
    combo->installEventFilter(new ChooseInList(combo));
    line->addWidget(caption);
    line->addWidget(combo, 1);
    line->addStretch(0);
    return row;
}

}

ScreenEditor::ScreenEditor(AppModel& model, const AppModel::ScreenInfo& screen, QWidget* parent)
    : QWidget(parent), m_model(model), m_screen(screen)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const PageParts::Panel panel = PageParts::panel(screen.name, ScreensRules::subtitle(screen));
    outer->addWidget(panel.frame);

    auto* sourceBox = new QWidget;
    sourceBox->setObjectName(QStringLiteral("screen.source"));
    sourceBox->setAccessibleName(QStringLiteral("Shows"));
    auto* sourceLine = new QHBoxLayout(sourceBox);
    sourceLine->setContentsMargins(0, 0, 0, 0);
    QLabel* shows = PageParts::plainLabel(QStringLiteral("Shows"));
    shows->setObjectName(QStringLiteral("screen.source.label"));
    sourceLine->addWidget(shows, 0, Qt::AlignTop);
    auto* radios = new QVBoxLayout;
    m_sources = new QButtonGroup(this);
    for (Source source : {Source::shared, Source::wallpaper, Source::playlist}) {
        auto* radio = new QRadioButton(PageParts::buttonText(ScreensRules::label(source)));
        ringFocus(radio);
        // Indexed by the enum's number, so the order here must match the values of Source: a new
        // or moved source needs its name in the same place.
        static const char* const kNames[] = {"shared", "wallpaper", "playlist"};
        radio->setObjectName(QStringLiteral("screen.source.") + QLatin1String(kNames[int(source)]));
        radio->setAccessibleName(ScreensRules::label(source));
        // The enum's number is the button's ID. The idClicked handler casts it back to a Source,
        // and showModel finds the button by it.
        m_sources->addButton(radio, int(source));
        radios->addWidget(radio);
    }
    // The label reads on the line of the first choice, as a form's label does, not beside the middle one.
    shows->setMinimumHeight(m_sources->button(int(Source::shared))->sizeHint().height());
    sourceLine->addLayout(radios);
    sourceLine->addStretch(1);
    panel.content->addWidget(sourceBox);

    m_noPlaylists = PageParts::secondaryLabel(
        QStringLiteral("There are no playlists yet. Make one on the Playlists page."));
    m_noPlaylists->setObjectName(QStringLiteral("screen.noPlaylists"));
    m_playlist = new Picker;
    m_playlistRow = pickerRow(QStringLiteral("Playlist"), m_playlist, QStringLiteral("screen.playlist"));
    m_wallpaper = new Picker;
    m_wallpaperRow = pickerRow(QStringLiteral("Wallpaper"), m_wallpaper, QStringLiteral("screen.wallpaper"));
    m_shared = PageParts::secondaryLabel(QString());
    m_shared->setObjectName(QStringLiteral("screen.shared"));
    // All four go into the panel at once; showModel then leaves exactly one of them visible.
    for (QWidget* w : {static_cast<QWidget*>(m_noPlaylists), m_playlistRow, m_wallpaperRow,
                       static_cast<QWidget*>(m_shared)})
        panel.content->addWidget(w);

    m_paused = new QCheckBox(QStringLiteral("Hold this screen still"));
    ringFocus(m_paused);
    m_paused->setObjectName(QStringLiteral("screen.paused"));
    panel.content->addWidget(m_paused);
    panel.content->addWidget(PageParts::secondaryLabel(
        QStringLiteral(
            "A held screen stays on the frame it is showing, and a playlist on it does not move on."),
        nullptr, true));
    QLabel* id = PageParts::plainLabel(screen.stableID);
    id->setObjectName(QStringLiteral("screen.id"));
    id->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 0.85);
    id->setFont(mono);
    id->setForegroundRole(QPalette::PlaceholderText);
    panel.content->addWidget(id);

    connect(m_sources, &QButtonGroup::idClicked, this, [this](int id) { chooseSource(Source(id)); });
    // activated comes from a choice by the user, not from setCurrentIndex. The new assignment
    // names an item and no playlist, and takes over the paused state so that a held screen stays
    // held.
    connect(m_wallpaper, &QComboBox::activated, this, [this](int index) {
        const MonitorAssignment now = current();
        send(MonitorAssignment{m_wallpaper->itemData(index).toString(), std::nullopt, now.paused});
    });
    connect(m_playlist, &QComboBox::activated, this, [this](int index) {
        const MonitorAssignment now = current();
        send(MonitorAssignment{std::nullopt, m_playlist->itemData(index).toString(), now.paused});
    });
    // The box has already changed when clicked arrives, and held is its new state. The rest of the
    // assignment is copied, so holding a screen keeps its item or playlist.
    connect(m_paused, &QCheckBox::clicked, this, [this](bool held) {
        MonitorAssignment next = current();
        next.paused = held;
        send(next);
    });

    // One list works because these signals all have the same pointer type; a signal with other
    // parameters would need its own connect. Some of them concern other screens, whose state can
    // alter the text about the shared wallpaper.
    for (auto signal :
         {&AppModel::assignmentsChanged, &AppModel::libraryRevisionChanged, &AppModel::playlistsChanged,
          &AppModel::showingItemIDChanged, &AppModel::showingPathChanged, &AppModel::showingByScreenChanged,
          &AppModel::screensChanged})
        connect(&m_model, signal, this, &ScreenEditor::showModel);
    showModel();
}

// Read from the model at each use and not cached, so a handler builds on the latest assignment and
// does not bring back an older one.
MonitorAssignment ScreenEditor::current() const
{
    return m_model.assignment(m_screen.stableID);
}

void ScreenEditor::send(const MonitorAssignment& assignment)
{
    // With no actions object the change is dropped, and showModel below puts the controls back.
    if (AppActions* actions = m_model.actions())
        actions->setAssignment(assignment, m_screen.stableID);
    // A refused or dropped change snaps back; an accepted one has already been shown.
    showModel();
}

void ScreenEditor::chooseSource(Source source)
{
    // Its own wallpaper starts as the shared one, so a screen that takes it goes on showing what it showed.
    std::optional<QString> shown = ScreensRules::sharedItemID(m_model, m_screen.stableID);
    // The shared item for this screen comes first; the item the model reports as showing is used
    // when there is none. It can still be empty, and assignmentFor has to deal with that.
    if (!shown)
        shown = m_model.showingItemID();
    const auto next =
        ScreensRules::assignmentFor(source, current(), shown, m_model.items(), m_model.playlists());
    // No value means the source cannot be taken up now. The clicked radio button is already
    // checked by then, so showModel runs to check the one that matches the model.
    if (next)
        send(*next);
    else
        showModel();
}

// Sets every control from the assignment, and can run at any time because it sends nothing. It
// reads the assignment once at the top, so all the controls show the same one.
void ScreenEditor::showModel()
{
    const MonitorAssignment now = current();
    // Clearing, refilling and checking below would otherwise emit change signals for values the
    // user did not touch. The blockers last until the method returns.
    const QSignalBlocker blockSources(m_sources);
    const QSignalBlocker blockPlaylist(m_playlist);
    const QSignalBlocker blockWallpaper(m_wallpaper);
    const QSignalBlocker blockPaused(m_paused);

    // button() returns null for an unknown ID, so each source that derivedSource can give needs
    // its radio button from the constructor.
    m_sources->button(int(ScreensRules::derivedSource(now)))->setChecked(true);

    // A playlist wins over an item: an assignment that named both would show the playlist row
    // alone. One that names neither shows the shared text.
    const bool namesPlaylist = now.playlistName.has_value();
    const bool namesItem = !namesPlaylist && now.itemID.has_value();
    m_noPlaylists->setVisible(namesPlaylist && m_model.playlists().isEmpty());
    m_playlistRow->setVisible(namesPlaylist && !m_model.playlists().isEmpty());
    m_wallpaperRow->setVisible(namesItem);
    m_shared->setVisible(!namesPlaylist && !namesItem);

    m_playlist->clear();
    for (const Playlist& playlist : m_model.playlists())
        m_playlist->addItem(playlist.name, playlist.name);
    // findData gives -1 for a playlist that is no longer in the list. The picker then shows no
    // choice, while the assignment in the model stays as it is.
    m_playlist->setCurrentIndex(m_playlist->findData(now.playlistName.value_or(QString())));

    m_wallpaper->clear();
    // Just the playable items are offered. An assigned item outside them is not found, so the
    // picker is left without a choice instead of showing a wrong title.
    for (const LibraryItem& item : ScreensRules::playableItems(m_model.items()))
        m_wallpaper->addItem(item.title, item.id);
    m_wallpaper->setCurrentIndex(m_wallpaper->findData(now.itemID.value_or(QString())));

    // What the screens without their own show, which need not be what the first screen shows.
    m_shared->setText(QStringLiteral("Showing ") + ScreensRules::sharedTitle(m_model, m_screen.stableID) +
                      QStringLiteral(", like every screen without its own."));
    m_paused->setChecked(now.paused);
}

}

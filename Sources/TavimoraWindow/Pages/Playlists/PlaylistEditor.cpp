#include "Pages/Playlists/PlaylistEditor.h"

#include "Controls/ButtonStyles.h"
#include "Controls/LazyGrid.h"
#include "Model/AppActions.h"
#include "Controls/Theme.h"
#include "Pages/PageParts.h"
#include "Pages/Playlists/PlaylistsPage.h"
#include "Pages/Playlists/ScheduleRow.h"
#include "Pages/Playlists/TickTile.h"
#include "Pages/Screens/ScreensRules.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavimora {

namespace {

// The interval is shown and read in the user's locale without group separators: "1440", never "1,440"
// or "1.440", so what the field shows is what it reads back after any edit.
QLocale intervalLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

// The typed interval as plain digits: a digit of any script counts (the locale's own, which the field
// shows, and 0 to 9), and so does a minus sign; direction marks around them are skipped. None when
// anything else is typed.
std::optional<QString> plainInterval(const QString& text)
{
    const QString minus = intervalLocale().negativeSign();
    QString plain;
    for (const QChar c : text) {
        if (c.isDigit())
            plain += QChar(u'0' + c.digitValue());
        else if (c == u'-' || c == u'\u2212' || (minus.contains(c) && c.category() != QChar::Other_Format))
            plain += u'-';
        else if (c.category() != QChar::Other_Format)
            return std::nullopt;
    }
    return plain;
}

// Takes what the field may come to hold while typing: up to seven digits after an optional minus sign.
class IntervalValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        static const QRegularExpression shape(QStringLiteral("^-?[0-9]{0,7}$"));
        const std::optional<QString> plain = plainInterval(input);
        return plain && shape.match(*plain).hasMatch() ? Acceptable : Invalid;
    }
};

// The editor's buttons: Delete… at the start and the others at the end, on one line where the column
// holds them all; where it does not, one under the other, so the editor is never wider than its column
// and never scrolls sideways.
class ActionRow : public QWidget
{
public:
    ActionRow(const QList<QPushButton*>& buttons, int spacing) : m_buttons(buttons), m_spacing(spacing)
    {
        m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(spacing);
        for (qsizetype index = 0; index < buttons.size(); ++index) {
            m_layout->addWidget(buttons[index]);
            if (index == 0)
                m_layout->addStretch(1);
        }
    }

    // As narrow as the widest button; as high as the buttons stand now, which the width decides.
    QSize minimumSizeHint() const override
    {
        int widest = 0;
        for (const QPushButton* button : shown())
            widest = std::max(widest, button->sizeHint().width());
        return {widest, m_layout->minimumSize().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        arrange();
    }
    bool event(QEvent* event) override
    {
        // A button shown or hidden changes what one line needs.
        if (event->type() == QEvent::LayoutRequest)
            arrange();
        return QWidget::event(event);
    }

private:
    static constexpr int kUnder = 6;

    QList<QPushButton*> shown() const
    {
        QList<QPushButton*> buttons;
        for (QPushButton* button : m_buttons)
            if (!button->isHidden())
                buttons << button;
        return buttons;
    }
    int oneLine() const
    {
        const QList<QPushButton*> buttons = shown();
        int width = int(std::max<qsizetype>(0, buttons.size() - 1)) * m_spacing;
        for (const QPushButton* button : buttons)
            width += button->sizeHint().width();
        return width;
    }
    void arrange()
    {
        // Decided by the width alone, so the row never flips back and forth as its height changes.
        const bool under = width() < oneLine();
        const auto direction = under ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (m_layout->direction() == direction)
            return;
        m_layout->setDirection(direction);
        m_layout->setSpacing(under ? kUnder : m_spacing);
        for (QPushButton* button : m_buttons)
            m_layout->setAlignment(button, under ? Qt::AlignLeft : Qt::Alignment());
        updateGeometry();
    }

    QList<QPushButton*> m_buttons;
    int m_spacing;
    QBoxLayout* m_layout = nullptr;
};

}

PlaylistEditor::PlaylistEditor(AppModel& model, PlaylistsPage& page, QWidget* parent)
    : QWidget(parent), m_model(model), m_page(page)
{
    setObjectName(QStringLiteral("playlist.editor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 12, 20);
    column->setSpacing(14);

    // Playlist settings.
    const PageParts::Panel settings = PageParts::panel(QStringLiteral("Playlist settings"));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("playlist.name"));
    m_name->setAccessibleName(QStringLiteral("Name"));
    m_name->setPlaceholderText(QStringLiteral("Evenings"));
    m_name->setMaximumWidth(280);
    QLabel* nameLabel = PageParts::plainLabel(QStringLiteral("Name"));
    nameLabel->setBuddy(m_name);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(m_name, 0, 1);

    m_intervalRow = new QWidget;
    auto* intervalLine = new QHBoxLayout(m_intervalRow);
    intervalLine->setContentsMargins(0, 0, 0, 0);
    m_interval = new QLineEdit;
    m_interval->setObjectName(QStringLiteral("playlist.interval"));
    m_interval->setAccessibleName(QStringLiteral("Change every, in minutes"));
    m_interval->setPlaceholderText(QStringLiteral("30"));
    m_interval->setFixedWidth(60);
    // Whole numbers as typed; the application raises values below 1 when it saves.
    m_interval->setValidator(new IntervalValidator(this));
    auto* down = new QToolButton;
    down->setObjectName(QStringLiteral("playlist.interval.down"));
    down->setArrowType(Qt::DownArrow);
    down->setAccessibleName(QStringLiteral("Fewer minutes"));
    auto* up = new QToolButton;
    up->setObjectName(QStringLiteral("playlist.interval.up"));
    up->setArrowType(Qt::UpArrow);
    up->setAccessibleName(QStringLiteral("More minutes"));
    intervalLine->addWidget(m_interval);
    intervalLine->addWidget(down);
    intervalLine->addWidget(up);
    intervalLine->addWidget(PageParts::plainLabel(QStringLiteral("minutes")));
    intervalLine->addStretch(1);
    QLabel* intervalLabel = PageParts::plainLabel(QStringLiteral("Change every"));
    intervalLabel->setBuddy(m_interval);
    grid->addWidget(intervalLabel, 1, 0);
    grid->addWidget(m_intervalRow, 1, 1);
    m_shuffle = new QCheckBox(QStringLiteral("Shuffle"));
    ringFocus(m_shuffle);
    m_shuffle->setObjectName(QStringLiteral("playlist.shuffle"));
    grid->addWidget(m_shuffle, 2, 1);
    grid->setColumnStretch(1, 1);
    settings.content->addLayout(grid);
    column->addWidget(settings.frame);

    // Wallpapers.
    const PageParts::Panel wallpapers = PageParts::panel(QStringLiteral("Wallpapers"), QStringLiteral(" "));
    m_wallpapersSubtitle = wallpapers.subtitle;
    m_wallpapersSubtitle->setObjectName(QStringLiteral("playlist.ticked"));
    // Adaptive columns at least 150 wide, 10 apart; tiles are made only for the rows near the page's view.
    LazyGrid::Metrics metrics;
    metrics.minColumnWidth = 150;
    metrics.maxColumnWidth = 1 << 20;
    metrics.spacing = 10;
    metrics.bottomMargin = 0;
    m_grid = new LazyGrid(
        [this](QWidget* parent) {
            auto* tile = new TickTile(m_model, parent);
            connect(tile, &TickTile::clicked, this, [this, tile] { toggle(tile->itemID()); });
            return tile;
        },
        [this](QWidget* cell, int index) { bindTile(cell, index); }, &TickTile::heightFor, metrics);
    m_grid->setObjectName(QStringLiteral("playlist.items"));
    m_grid->setAccessibleName(QStringLiteral("Wallpapers to rotate through"));
    // One Tab stop for all the tiles, in its place among the editor's controls: Tab enters the tile last
    // used, arrows and the page keys move, Space ticks.
    m_grid->setOneTabStop(true);
    m_grid->setItemKey([this](int index) { return m_tileItems.value(index).id; });
    // An import lands newest first, before the tiles in view: those stay where they are.
    m_grid->setHoldsView(true);
    // The tiles take the height they need and scroll with the editor's page: one scroll bar, the page's.
    m_grid->setScrollsWithPage(true);
    wallpapers.content->addWidget(m_grid);
    column->addWidget(wallpapers.frame);

    // Time-of-day schedule.
    const PageParts::Panel schedule = PageParts::panel(
        QStringLiteral("Time-of-day schedule"),
        QStringLiteral(
            "Optional. Rows replace the interval and carry across midnight: before the first time, the "
            "last one is still showing."));
    m_rowsColumn = new QVBoxLayout;
    m_rowsColumn->setSpacing(6);
    schedule.content->addLayout(m_rowsColumn);
    auto* add = new QPushButton(QStringLiteral("Add a time"));
    add->setIcon(Theme::symbol(QStringLiteral("plus"), add->palette(), QPalette::ButtonText));
    add->setObjectName(QStringLiteral("playlist.addTime"));
    add->setAccessibleName(QStringLiteral("Add a time"));
    makeProminent(add);
    schedule.content->addWidget(add, 0, Qt::AlignLeft);
    m_scheduleErrorRow = new QWidget;
    auto* errorLine = new QHBoxLayout(m_scheduleErrorRow);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(6);
    auto* errorSymbol = new QLabel;
    errorSymbol->setObjectName(QStringLiteral("playlist.scheduleError.symbol"));
    const int side = errorSymbol->fontMetrics().height();
    errorSymbol->setPixmap(
        Theme::symbol(QStringLiteral("exclamationmark.triangle"), PageParts::crimson()).pixmap(side, side));
    errorLine->addWidget(errorSymbol, 0, Qt::AlignTop);
    m_scheduleError = PageParts::plainLabel(QString());
    m_scheduleError->setObjectName(QStringLiteral("playlist.scheduleError"));
    m_scheduleError->setWordWrap(true);
    QPalette crimson = m_scheduleError->palette();
    crimson.setColor(QPalette::WindowText, PageParts::crimson());
    m_scheduleError->setPalette(crimson);
    errorLine->addWidget(m_scheduleError, 1);
    schedule.content->addWidget(m_scheduleErrorRow);
    column->addWidget(schedule.frame);

    // Actions.
    m_delete = new QPushButton(QStringLiteral("Delete\u2026"));
    m_delete->setObjectName(QStringLiteral("playlist.delete"));
    m_delete->setAccessibleName(QStringLiteral("Delete"));
    m_playAll = new QPushButton(QStringLiteral("Play on every screen"));
    m_playAll->setObjectName(QStringLiteral("playlist.playAll"));
    m_save = new QPushButton(QStringLiteral("Save"));
    m_save->setObjectName(QStringLiteral("playlist.save"));
    m_save->setDefault(true);
    makeProminent(m_delete);
    makeOrdinary(m_playAll);
    makeProminent(m_save);
    // The desktop's spacing between buttons, not the column's 14 it would take over: with it Delete…, Play
    // on every screen and Save fit the editor's column beside the list at the window's least size.
    column->addWidget(new ActionRow({m_delete, m_playAll, m_save},
                                    style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing)));
    column->addStretch(1);

    connect(m_name, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_page.state().draft.name = text; });
    connect(m_interval, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        const qint64 minutes = plainInterval(text).value_or(QString()).toLongLong(&ok);
        if (ok)
            m_page.state().draft.intervalMinutes = minutes;
    });
    connect(up, &QToolButton::clicked, this, [this] { stepInterval(1); });
    connect(down, &QToolButton::clicked, this, [this] { stepInterval(-1); });
    connect(m_shuffle, &QCheckBox::clicked, this, [this](bool on) { m_page.state().draft.shuffle = on; });
    connect(add, &QPushButton::clicked, this, [this] {
        m_page.state().rows.append(PlaylistRules::ScheduleRow{QUuid::createUuid(), QString(), std::nullopt});
        showRows();
    });
    connect(m_delete, &QPushButton::clicked, &m_page, &PlaylistsPage::confirmDelete);
    connect(m_playAll, &QPushButton::clicked, this, &PlaylistEditor::playOnEveryScreen);
    connect(m_save, &QPushButton::clicked, this, &PlaylistEditor::save);
    // Save is the default action while the keys are in the editor; a focused button, tile or checkbox
    // takes Return itself, and the rest of the window keeps its own keys.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this, this, &PlaylistEditor::save);
        enter->setContext(Qt::WidgetWithChildrenShortcut);
    }
    connect(&m_model, &AppModel::libraryRevisionChanged, this, [this] {
        showTicks();
        updateRows();
    });
    showDraft();
}

int PlaylistEditor::tileIndex(const QString& itemID) const
{
    for (int index = 0; index < m_tileItems.size(); ++index)
        if (m_tileItems[index].id == itemID)
            return index;
    return -1;
}

void PlaylistEditor::bindTile(QWidget* cell, int index)
{
    auto* tile = static_cast<TickTile*>(cell);
    const LibraryItem& item = m_tileItems[index];
    tile->bind(item, m_page.state().draft.itemIDs.contains(item.id));
}

void PlaylistEditor::showDraft()
{
    const PlaylistsPage::State& state = m_page.state();
    m_name->setText(state.draft.name);
    m_interval->setText(intervalLocale().toString(state.draft.intervalMinutes));
    m_shuffle->setChecked(state.draft.shuffle);
    showTicks();
    showRows();
    showActions();
}

void PlaylistEditor::showActions()
{
    const PlaylistsPage::State& state = m_page.state();
    m_delete->setVisible(!state.isNew);
    m_playAll->setVisible(!state.isNew && state.selected.has_value());
    m_save->setText(state.isNew ? QStringLiteral("Create") : QStringLiteral("Save"));
}

void PlaylistEditor::showTicks()
{
    const Playlist& draft = m_page.state().draft;
    const QList<LibraryItem> playable = ScreensRules::playableItems(m_model.items());
    // Titles and ticks may change without the items changing: every live tile is bound again.
    m_tileItems = playable;
    m_grid->setCount(int(m_tileItems.size()));
    m_wallpapersSubtitle->setText(QString::number(draft.itemIDs.size()) +
                                  QStringLiteral(" ticked, played in the order ticked unless shuffled."));
}

void PlaylistEditor::showRows()
{
    while (QLayoutItem* item = m_rowsColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<LibraryItem> playable = ScreensRules::playableItems(m_model.items());
    for (const PlaylistRules::ScheduleRow& row : m_page.state().rows) {
        auto* widget = new ScheduleRow(row, playable);
        connect(widget, &ScheduleRow::timeEdited, this, [this](const QUuid& id, const QString& time) {
            for (auto& r : m_page.state().rows)
                if (r.id == id)
                    r.time = time;
            settleScheduleError();
        });
        connect(widget, &ScheduleRow::wallpaperChosen, this,
                [this](const QUuid& id, const std::optional<QString>& itemID) {
                    for (auto& r : m_page.state().rows)
                        if (r.id == id)
                            r.itemID = itemID;
                    settleScheduleError();
                });
        connect(widget, &ScheduleRow::removeAsked, this, [this](const QUuid& id) {
            m_page.state().rows.removeIf([&](const PlaylistRules::ScheduleRow& r) { return r.id == id; });
            settleScheduleError();
            // Later: the row's own button is still running its signal.
            QMetaObject::invokeMethod(this, &PlaylistEditor::showRows, Qt::QueuedConnection);
        });
        m_rowsColumn->addWidget(widget);
    }
    showSchedule();
}

void PlaylistEditor::updateRows()
{
    // The rows keep their widgets, so a time being typed keeps its focus and caret; only their wallpaper
    // choices follow the library. Rows added or removed meanwhile are drawn afresh.
    const QList<PlaylistRules::ScheduleRow>& rows = m_page.state().rows;
    if (m_rowsColumn->count() != rows.size()) {
        showRows();
        return;
    }
    QList<ScheduleRow*> widgets;
    for (int index = 0; index < m_rowsColumn->count(); ++index) {
        auto* widget = qobject_cast<ScheduleRow*>(m_rowsColumn->itemAt(index)->widget());
        if (!widget || widget->rowID() != rows[index].id) {
            showRows();
            return;
        }
        widgets << widget;
    }
    const QList<LibraryItem> playable = ScreensRules::playableItems(m_model.items());
    for (int index = 0; index < widgets.size(); ++index)
        widgets[index]->setPlayable(playable, rows[index].itemID);
}

void PlaylistEditor::showSchedule()
{
    const PlaylistsPage::State& state = m_page.state();
    const bool scheduled = !state.rows.isEmpty();
    m_intervalRow->setEnabled(!scheduled);
    m_shuffle->setEnabled(!scheduled);
    m_scheduleErrorRow->setVisible(state.scheduleError.has_value());
    m_scheduleError->setText(state.scheduleError.value_or(QString()));
}

void PlaylistEditor::settleScheduleError()
{
    PlaylistsPage::State& state = m_page.state();
    const std::optional<QString> standing = PlaylistRules::standingError(state.scheduleError, state.rows);
    if (standing == state.scheduleError)
        return;
    state.scheduleError = standing;
    showSchedule();
}

void PlaylistEditor::stepInterval(int by)
{
    qint64& minutes = m_page.state().draft.intervalMinutes;
    minutes = std::clamp<qint64>(minutes + by, 1, 1440);
    m_interval->setText(intervalLocale().toString(minutes));
}

void PlaylistEditor::toggle(const QString& itemID)
{
    Playlist& draft = m_page.state().draft;
    draft.itemIDs = PlaylistRules::toggle(draft.itemIDs, itemID);
    showTicks();
}

void PlaylistEditor::save()
{
    PlaylistsPage::State& state = m_page.state();
    const PlaylistRules::SavePreparation prepared = PlaylistRules::prepareSave(state.draft, state.rows);
    state.scheduleError = prepared.scheduleError;
    showSchedule();
    if (!prepared.playlist)
        return;
    const std::optional<QString> originalName = state.isNew ? std::nullopt : state.selected;
    AppActions* actions = m_model.actions();
    if (!actions)
        return;
    if (!actions->savePlaylist(*prepared.playlist, originalName))
        return;
    state.isNew = false;
    const QString name = PlaylistRules::storedName(prepared.playlist->name);
    state.selected = name;
    for (const Playlist& stored : m_model.playlists()) {
        if (stored.name == name) {
            m_page.load(stored);
            break;
        }
    }
    m_page.refresh();
}

void PlaylistEditor::playOnEveryScreen()
{
    const std::optional<QString> name = m_page.state().selected;
    if (!name)
        return;
    for (const AppModel::ScreenInfo& screen : m_model.screens()) {
        const bool held = m_model.assignment(screen.stableID).paused;
        if (AppActions* actions = m_model.actions())
            actions->setAssignment(MonitorAssignment{std::nullopt, *name, held}, screen.stableID);
    }
}

}

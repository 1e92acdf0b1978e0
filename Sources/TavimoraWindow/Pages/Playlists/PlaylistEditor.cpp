#include "Pages/Playlists/PlaylistEditor.h"

#include "Model/AppActions.h"
#include "Pages/PageParts.h"
#include "Pages/Playlists/PlaylistsPage.h"
#include "Pages/Playlists/ScheduleRow.h"
#include "Pages/Screens/ScreensRules.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavimora {

namespace {

constexpr int kTileWidth = 160;
constexpr int kThumbHeight = 90; // 16:9

// Paints one wallpaper tile: the thumbnail with its tick mark, the title under it, faded when unticked.
class TickDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(kTileWidth, kThumbHeight + 4 + option.fontMetrics.height() + 4);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        const bool ticked = index.data(WallpaperTicks::TickedRole).toBool();
        painter->setOpacity(ticked ? 1.0 : 0.7);
        const QRect cell = option.rect;
        const QRectF thumb(cell.left(), cell.top(), cell.width(), kThumbHeight);
        QPainterPath shape;
        shape.addRoundedRect(thumb, 6, 6);
        painter->save();
        painter->setClipPath(shape);
        const QPixmap pixmap = index.data(Qt::DecorationRole).value<QPixmap>();
        if (pixmap.isNull()) {
            QColor faint = option.palette.color(QPalette::WindowText);
            faint.setAlphaF(0.08f);
            painter->fillRect(thumb, faint);
        } else {
            const QSizeF scaled = QSizeF(pixmap.size()).scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
            painter->drawPixmap(
                QRectF(thumb.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), pixmap,
                pixmap.rect());
        }
        painter->restore();

        // The tick mark, inset 5 from the top-right corner, with a soft shadow.
        const QRectF mark(thumb.right() - 5 - 18, thumb.top() + 5, 18, 18);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0, 0, 0, 84));
        painter->drawEllipse(mark.translated(0, 0).adjusted(-1, -1, 1, 1));
        if (ticked) {
            painter->setBrush(PageParts::crimson());
            painter->drawEllipse(mark);
            QPen pen(Qt::white, 2);
            pen.setCapStyle(Qt::RoundCap);
            painter->setPen(pen);
            painter->drawPolyline(
                QPolygonF({mark.topLeft() + QPointF(5, 9.5), mark.topLeft() + QPointF(8, 12.5),
                           mark.topLeft() + QPointF(13, 6)}));
        } else {
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(Qt::white, 1.8));
            painter->drawEllipse(mark.adjusted(1, 1, -1, -1));
        }
        if (option.state & QStyle::State_HasFocus) {
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(option.palette.color(QPalette::Highlight), 2));
            painter->drawPath(shape);
        }

        const QRect title(cell.left(), int(thumb.bottom()) + 4, cell.width(), option.fontMetrics.height());
        painter->setPen(option.palette.color(QPalette::WindowText));
        painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                        Qt::ElideRight, title.width()));
        painter->restore();
    }
};

}

WallpaperTicks::WallpaperTicks(AppModel& model, QObject* parent) : QAbstractListModel(parent), m_model(model)
{
}

void WallpaperTicks::setItems(const QList<LibraryItem>& items)
{
    beginResetModel();
    m_items = items;
    if (m_generation != m_model.thumbnailGeneration()) {
        m_thumbnails.clear();
        m_generation = m_model.thumbnailGeneration();
    }
    endResetModel();
}

void WallpaperTicks::setTicked(const QList<QString>& itemIDs)
{
    if (itemIDs == m_ticked)
        return;
    m_ticked = itemIDs;
    if (!m_items.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_items.size()) - 1), {TickedRole, Qt::AccessibleTextRole});
}

QModelIndex WallpaperTicks::indexOf(const QString& itemID) const
{
    for (int row = 0; row < m_items.size(); ++row)
        if (m_items[row].id == itemID)
            return index(row);
    return {};
}

int WallpaperTicks::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant WallpaperTicks::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const LibraryItem& item = m_items[index.row()];
    const bool ticked = m_ticked.contains(item.id);
    switch (role) {
    case Qt::DisplayRole:
        return item.title;
    case Qt::DecorationRole:
        return thumbnail(item);
    case Qt::AccessibleTextRole:
        return QString((ticked ? QStringLiteral("Untick ") : QStringLiteral("Tick ")) + item.title);
    case Qt::ToolTipRole:
        return item.title;
    case IDRole:
        return item.id;
    case TickedRole:
        return ticked;
    default:
        return {};
    }
}

QPixmap WallpaperTicks::thumbnail(const LibraryItem& item) const
{
    const auto cached = m_thumbnails.constFind(item.id);
    if (cached != m_thumbnails.constEnd())
        return *cached;
    QImageReader reader(m_model.resolveThumbnail(item));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid())
        reader.setScaledSize(size.scaled(kTileWidth * 2, kThumbHeight * 2, Qt::KeepAspectRatioByExpanding));
    const QPixmap pixmap = QPixmap::fromImage(reader.read());
    m_thumbnails.insert(item.id, pixmap);
    return pixmap;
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
    m_interval->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,7}")), this));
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
    m_shuffle->setObjectName(QStringLiteral("playlist.shuffle"));
    grid->addWidget(m_shuffle, 2, 1);
    grid->setColumnStretch(1, 1);
    settings.content->addLayout(grid);
    column->addWidget(settings.frame);

    // Wallpapers.
    const PageParts::Panel wallpapers = PageParts::panel(QStringLiteral("Wallpapers"), QStringLiteral(" "));
    m_wallpapersSubtitle = wallpapers.subtitle;
    m_wallpapersSubtitle->setObjectName(QStringLiteral("playlist.ticked"));
    m_ticks = new WallpaperTicks(model, this);
    m_grid = new QListView;
    m_grid->setObjectName(QStringLiteral("playlist.items"));
    m_grid->setAccessibleName(QStringLiteral("Wallpapers to rotate through"));
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setMovement(QListView::Static);
    m_grid->setUniformItemSizes(true);
    m_grid->setLayoutMode(QListView::Batched);
    m_grid->setBatchSize(200);
    m_grid->setSpacing(5);
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setFrameShape(QFrame::NoFrame);
    m_grid->setItemDelegate(new TickDelegate(m_grid));
    m_grid->setModel(m_ticks);
    m_grid->setMinimumHeight(300);
    m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_grid->viewport()->setAutoFillBackground(false);
    m_grid->installEventFilter(this);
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
    auto* add = new QPushButton(QStringLiteral("+ Add a time"));
    add->setObjectName(QStringLiteral("playlist.addTime"));
    add->setAccessibleName(QStringLiteral("Add a time"));
    schedule.content->addWidget(add, 0, Qt::AlignLeft);
    m_scheduleError = PageParts::plainLabel(QString());
    m_scheduleError->setObjectName(QStringLiteral("playlist.scheduleError"));
    m_scheduleError->setWordWrap(true);
    QPalette crimson = m_scheduleError->palette();
    crimson.setColor(QPalette::WindowText, PageParts::crimson());
    m_scheduleError->setPalette(crimson);
    schedule.content->addWidget(m_scheduleError);
    column->addWidget(schedule.frame);

    // Actions.
    auto* actions = new QHBoxLayout;
    m_delete = new QPushButton(QStringLiteral("Delete\u2026"));
    m_delete->setObjectName(QStringLiteral("playlist.delete"));
    m_delete->setAccessibleName(QStringLiteral("Delete"));
    m_playAll = new QPushButton(QStringLiteral("Play on every screen"));
    m_playAll->setObjectName(QStringLiteral("playlist.playAll"));
    m_save = new QPushButton(QStringLiteral("Save"));
    m_save->setObjectName(QStringLiteral("playlist.save"));
    m_save->setDefault(true);
    actions->addWidget(m_delete);
    actions->addStretch(1);
    actions->addWidget(m_playAll);
    actions->addWidget(m_save);
    column->addLayout(actions);
    column->addStretch(1);

    connect(m_name, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_page.state().draft.name = text; });
    connect(m_interval, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        const qint64 minutes = QLocale().toLongLong(text, &ok);
        if (ok)
            m_page.state().draft.intervalMinutes = minutes;
    });
    connect(up, &QToolButton::clicked, this, [this] { stepInterval(1); });
    connect(down, &QToolButton::clicked, this, [this] { stepInterval(-1); });
    connect(m_shuffle, &QCheckBox::clicked, this, [this](bool on) { m_page.state().draft.shuffle = on; });
    connect(m_grid, &QListView::clicked, this,
            [this](const QModelIndex& index) { toggle(index.data(WallpaperTicks::IDRole).toString()); });
    connect(add, &QPushButton::clicked, this, [this] {
        m_page.state().rows.append(PlaylistRules::ScheduleRow{QUuid::createUuid(), QString(), std::nullopt});
        showRows();
    });
    connect(m_delete, &QPushButton::clicked, &m_page, &PlaylistsPage::confirmDelete);
    connect(m_playAll, &QPushButton::clicked, this, &PlaylistEditor::playOnEveryScreen);
    connect(m_save, &QPushButton::clicked, this, &PlaylistEditor::save);
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this, this, &PlaylistEditor::save);
        enter->setContext(Qt::WidgetWithChildrenShortcut);
    }
    connect(&m_model, &AppModel::libraryRevisionChanged, this, [this] {
        showTicks();
        showRows();
    });
    connect(&m_model, &AppModel::thumbnailGenerationChanged, this, &PlaylistEditor::showTicks);
    showDraft();
}

bool PlaylistEditor::eventFilter(QObject* watched, QEvent* event)
{
    // Space ticks the focused tile, as a click does.
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && m_grid->currentIndex().isValid()) {
            toggle(m_grid->currentIndex().data(WallpaperTicks::IDRole).toString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PlaylistEditor::showDraft()
{
    const PlaylistsPage::State& state = m_page.state();
    m_name->setText(state.draft.name);
    m_interval->setText(QLocale().toString(state.draft.intervalMinutes));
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
    m_ticks->setItems(playable);
    m_ticks->setTicked(draft.itemIDs);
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
        });
        connect(widget, &ScheduleRow::wallpaperChosen, this,
                [this](const QUuid& id, const std::optional<QString>& itemID) {
                    for (auto& r : m_page.state().rows)
                        if (r.id == id)
                            r.itemID = itemID;
                });
        connect(widget, &ScheduleRow::removeAsked, this, [this](const QUuid& id) {
            m_page.state().rows.removeIf([&](const PlaylistRules::ScheduleRow& r) { return r.id == id; });
            // Later: the row's own button is still running its signal.
            QMetaObject::invokeMethod(this, &PlaylistEditor::showRows, Qt::QueuedConnection);
        });
        m_rowsColumn->addWidget(widget);
    }
    showSchedule();
}

void PlaylistEditor::showSchedule()
{
    const PlaylistsPage::State& state = m_page.state();
    const bool scheduled = !state.rows.isEmpty();
    m_intervalRow->setEnabled(!scheduled);
    m_shuffle->setEnabled(!scheduled);
    m_scheduleError->setVisible(state.scheduleError.has_value());
    m_scheduleError->setText(QStringLiteral("\u26A0 ") + state.scheduleError.value_or(QString()));
}

void PlaylistEditor::stepInterval(int by)
{
    qint64& minutes = m_page.state().draft.intervalMinutes;
    minutes = std::clamp<qint64>(minutes + by, 1, 1440);
    m_interval->setText(QLocale().toString(minutes));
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

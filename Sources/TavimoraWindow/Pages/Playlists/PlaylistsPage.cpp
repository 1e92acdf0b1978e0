#include "Pages/Playlists/PlaylistsPage.h"

#include "Controls/ButtonStyles.h"
#include "Model/AppActions.h"
#include "Controls/Theme.h"
#include "Pages/PageParts.h"
#include "Pages/Playlists/PlaylistEditor.h"
#include "Shell/WindowServices.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tavimora {

namespace {

// A list row: the name over its summary.
QWidget* rowWidget(const Playlist& playlist)
{
    auto* widget = new QWidget;
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(6, 3, 6, 3);
    column->setSpacing(2);
    QLabel* name = PageParts::plainLabel(playlist.name);
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    column->addWidget(name);
    QLabel* summary = PageParts::secondaryLabel(PlaylistRules::describe(playlist), nullptr, true);
    summary->setWordWrap(false);
    column->addWidget(summary);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    return widget;
}

}

PlaylistsPage::PlaylistsPage(AppModel& model, WindowServices& services, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    Q_UNUSED(services);
    setObjectName(QStringLiteral("page.playlists"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(28, 24, 28, 0);
    outer->setSpacing(18);

    m_new = new QPushButton(Theme::symbol(QStringLiteral("plus")), QStringLiteral("New Playlist"));
    m_new->setObjectName(QStringLiteral("playlist.new"));
    m_new->setAccessibleName(QStringLiteral("New Playlist"));
    m_new->setMinimumHeight(32);
    makeProminent(m_new);
    outer->addWidget(PageParts::header(
        QStringLiteral("Playlists"), QStringLiteral("Rotate wallpapers by interval or time of day."), m_new));

    auto* columns = new QHBoxLayout;
    columns->setSpacing(18);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("playlist.list"));
    m_list->setAccessibleName(QStringLiteral("Playlists"));
    m_list->setFixedWidth(230);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setStyleSheet(QStringLiteral("QListWidget { border-radius: 10px; }"));
    columns->addWidget(m_list, 0);

    m_right = new QStackedWidget;
    m_hint = PageParts::secondaryLabel(QString());
    m_hint->setObjectName(QStringLiteral("playlist.hint"));
    m_hint->setAlignment(Qt::AlignCenter);
    // 320 wide, centred in a row of its own: a column measures a wrapped label at the column's full
    // width, so a label narrower than its column there loses its last lines.
    m_hint->setFixedWidth(320);
    auto* hintPage = new QWidget;
    auto* hintColumn = new QVBoxLayout(hintPage);
    hintColumn->addStretch(1);
    // The symbol at the size of a 40-point line, in the secondary colour.
    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("playlist.hint.symbol"));
    QFont big = symbol->font();
    big.setPointSize(40);
    const int side = QFontMetrics(big).height();
    symbol->setPixmap(Theme::symbol(QStringLiteral("list.bullet.rectangle"),
                                    symbol->palette().color(QPalette::PlaceholderText))
                          .pixmap(side, side));
    symbol->setAlignment(Qt::AlignCenter);
    hintColumn->addWidget(symbol, 0, Qt::AlignHCenter);
    hintColumn->addSpacing(10);
    auto* hintRow = new QHBoxLayout;
    hintRow->addStretch(1);
    hintRow->addWidget(m_hint);
    hintRow->addStretch(1);
    hintColumn->addLayout(hintRow);
    hintColumn->addStretch(1);
    m_right->addWidget(hintPage);

    m_editor = new PlaylistEditor(model, *this);
    auto* scroll = new QScrollArea;
    scroll->setWidget(m_editor);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page scrolls to whichever control the keyboard reaches; it is no Tab stop itself, which would
    // take the focus and show nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_right->addWidget(scroll);
    columns->addWidget(m_right, 1);
    outer->addLayout(columns, 1);

    connect(m_new, &QPushButton::clicked, this, &PlaylistsPage::startNew);
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> chosen = m_list->selectedItems();
        select(chosen.isEmpty() ? std::nullopt
                                : std::optional<QString>(chosen.first()->data(Qt::UserRole).toString()));
    });
    connect(&m_model, &AppModel::playlistsChanged, this, [this] {
        showList();
        showColumn();
    });
    connect(&m_model, &AppModel::libraryRevisionChanged, this,
            [this] { m_new->setEnabled(!m_model.items().isEmpty()); });
    showList();
    showColumn();
}

void PlaylistsPage::startNew()
{
    m_state.selected.reset();
    m_state.isNew = true;
    m_state.draft = PlaylistRules::newDraft(m_model.playlists());
    m_state.rows.clear();
    m_state.scheduleError.reset();
    showList();
    showColumn();
    m_editor->showDraft();
}

void PlaylistsPage::load(const Playlist& playlist)
{
    m_state.draft = playlist;
    m_state.rows = PlaylistRules::rowsOf(playlist);
    m_state.scheduleError.reset();
    m_editor->showDraft();
}

void PlaylistsPage::select(const std::optional<QString>& name)
{
    if (name)
        m_state.isNew = false;
    if (name == m_state.selected) {
        showColumn();
        return;
    }
    m_state.selected = name;
    if (name) {
        for (const Playlist& playlist : m_model.playlists()) {
            if (playlist.name == *name) {
                load(playlist);
                break;
            }
        }
    }
    showList();
    showColumn();
}

void PlaylistsPage::confirmDelete()
{
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("playlist.confirmDelete"));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Delete Playlist"));
    box->setText(QStringLiteral("Delete ") + m_state.selected.value_or(QString()) + QStringLiteral("?"));
    box->setInformativeText(QStringLiteral("The wallpapers stay in your library. Screens running it go back "
                                           "to the wallpaper every screen shows."));
    QPushButton* remove = box->addButton(QStringLiteral("Delete Playlist"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("playlist.confirmDelete.delete"));
    box->addButton(QMessageBox::Cancel)->setObjectName(QStringLiteral("playlist.confirmDelete.cancel"));
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button != remove)
            return;
        if (m_state.selected)
            if (AppActions* actions = m_model.actions())
                actions->deletePlaylist(*m_state.selected);
        m_state.selected.reset();
        showList();
        showColumn();
    });
    box->open();
}

void PlaylistsPage::refresh()
{
    showList();
    showColumn();
}

void PlaylistsPage::showList()
{
    const QSignalBlocker block(m_list);
    m_list->clear();
    for (const Playlist& playlist : m_model.playlists()) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, playlist.name);
        item->setData(Qt::AccessibleTextRole,
                      QString(playlist.name + QStringLiteral(", ") + PlaylistRules::describe(playlist)));
        QWidget* widget = rowWidget(playlist);
        item->setSizeHint(widget->sizeHint());
        m_list->setItemWidget(item, widget);
        if (m_state.selected == playlist.name && m_list->selectedItems().isEmpty()) {
            item->setSelected(true);
            m_list->setCurrentItem(item);
        }
    }
    m_new->setEnabled(!m_model.items().isEmpty());
}

void PlaylistsPage::showColumn()
{
    m_hint->setText(
        m_model.playlists().isEmpty()
            ? QStringLiteral("No playlists yet. New Playlist makes one; then tick the wallpapers it "
                             "should rotate through.")
            : QStringLiteral("Choose a playlist to edit it."));
    m_right->setCurrentIndex(!m_state.selected && !m_state.isNew ? 0 : 1);
    m_editor->showActions();
}

}

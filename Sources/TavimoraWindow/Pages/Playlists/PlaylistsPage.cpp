#include "Pages/Playlists/PlaylistsPage.h"

#include "Controls/ButtonStyles.h"
#include "Controls/PageScroll.h"
#include "Controls/Panel.h"
#include "Model/AppActions.h"
#include "Controls/Theme.h"
#include "Pages/PageParts.h"
#include "Pages/Playlists/PlaylistEditor.h"
#include "Shell/WindowServices.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace tavimora {

namespace {

constexpr int kRowInset = 6;
constexpr int kRowPadding = 3;
constexpr int kTextInset = 8;

// A list row: the name in the headline style over its summary in the caption style, inside a rounded
// highlight while it is the chosen playlist. The highlight keeps the accent also while the list has no
// keyboard focus or the window is in the back: the chosen row says which playlist the editor shows.
class RowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect box = option.rect.adjusted(kRowInset, 1, -kRowInset, -1);
        const bool chosen = option.state & QStyle::State_Selected;
        const QPalette& palette = option.palette;
        QColor name = palette.color(QPalette::Active, QPalette::Text);
        QColor summary = name;
        summary.setAlphaF(0.62f);
        if (chosen) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(box), 6, 6);
            painter->fillPath(shape, palette.color(QPalette::Active, QPalette::Highlight));
            name = palette.color(QPalette::Active, QPalette::HighlightedText);
            summary = name;
            summary.setAlphaF(0.85f);
        } else if (option.state & QStyle::State_HasFocus) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            painter->setPen(QPen(palette.color(QPalette::Active, QPalette::Highlight), 1));
            painter->drawPath(shape);
        }
        const QRect text = box.adjusted(kTextInset, kRowPadding + 2, -kTextInset, -kRowPadding);
        const QFontMetrics nameMetrics(Theme::headlineFont());
        const QFontMetrics summaryMetrics(Theme::captionFont());
        painter->setFont(Theme::headlineFont());
        painter->setPen(name);
        painter->drawText(
            QRect(text.left(), text.top(), text.width(), nameMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        painter->setFont(Theme::captionFont());
        painter->setPen(summary);
        painter->drawText(
            QRect(text.left(), text.top() + nameMetrics.height() + 2, text.width(), summaryMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            summaryMetrics.elidedText(index.data(kSummaryRole).toString(), Qt::ElideRight, text.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        Q_UNUSED(index);
        const int height = QFontMetrics(Theme::headlineFont()).height() + 2 +
                           QFontMetrics(Theme::captionFont()).height() + 2 * kRowPadding + 4;
        return {option.rect.width(), height};
    }

    static constexpr int kSummaryRole = Qt::UserRole + 1;
};

// The list's inset look: a rounded area in the panels' shade of the window's own colour, the rows inset
// inside it, rather than a field's white ground.
class InsetBox : public QWidget
{
public:
    explicit InsetBox(QWidget* inner)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, kRowInset, 0, kRowInset);
        column->addWidget(inner);
    }

protected:
    void paintEvent(QPaintEvent*) override { Panel::paintShade(this); }
};

constexpr int kHintWidth = 320;

// The hint's column: the hint 320 wide where the column has that room, else as wide as the column, its
// lines wrapped to it; where the column is lower than the symbol and the hint, it scrolls.
class HintScroll : public PageScroll
{
public:
    HintScroll(QWidget* content, QLabel* hint) : PageScroll(content), m_hint(hint)
    {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_hint->setFixedWidth(kHintWidth);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // Before the content takes the view's width: the hint's width is what the content's least
        // width is made of. The scroll bar's room is kept whether or not it shows, so showing it never
        // narrows the hint again.
        const QMargins margins = widget()->layout()->contentsMargins();
        const int room = event->size().width() - verticalScrollBar()->sizeHint().width() - margins.left() -
                         margins.right();
        m_hint->setFixedWidth(std::clamp(room, 1, kHintWidth));
        PageScroll::resizeEvent(event);
    }

private:
    QLabel* m_hint;
};

}

PlaylistsPage::PlaylistsPage(AppModel& model, WindowServices& services, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    Q_UNUSED(services);
    setObjectName(QStringLiteral("page.playlists"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(28, 24, 28, 0);
    outer->setSpacing(18);

    m_new = new QPushButton(QStringLiteral("New Playlist"));
    m_new->setIcon(Theme::symbol(QStringLiteral("plus"), m_new->palette(), QPalette::ButtonText));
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
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setItemDelegate(new RowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto* listBox = new InsetBox(m_list);
    listBox->setObjectName(QStringLiteral("playlist.listBox"));
    listBox->setFixedWidth(230);
    columns->addWidget(listBox, 0);

    m_right = new QStackedWidget;
    m_hint = PageParts::secondaryLabel(QString());
    m_hint->setObjectName(QStringLiteral("playlist.hint"));
    m_hint->setAlignment(Qt::AlignCenter);
    // At a fixed width, centred in a row of its own: a column measures a wrapped label at the column's
    // full width, so a label narrower than its column there loses its last lines.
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
    m_right->addWidget(new HintScroll(hintPage, m_hint));

    m_editor = new PlaylistEditor(model, *this);
    // The editor scrolls to whichever control the keyboard reaches, whichever way the keyboard enters it
    // (Tab inside it, or Shift+Tab from the player bar below the page); the wallpaper grid brings its own
    // tiles into view.
    auto* scroll = new PageScroll(m_editor);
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
        item->setData(Qt::DisplayRole, playlist.name);
        item->setData(RowDelegate::kSummaryRole, PlaylistRules::describe(playlist));
        item->setData(Qt::AccessibleTextRole,
                      QString(playlist.name + QStringLiteral(", ") + PlaylistRules::describe(playlist)));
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

#include "Pages/Library/LibraryPage.h"

#include "Controls/ButtonStyles.h"
#include "Controls/LazyGrid.h"
#include "Controls/PageHeader.h"
#include "Controls/PageScroll.h"
#include "Controls/Theme.h"
#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Pages/Library/EmptyLibrary.h"
#include "Pages/Library/LibraryCard.h"
#include "Pages/Library/LinkBarSlot.h"
#include "Shell/WindowServices.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavimora {

namespace {

// The grid's columns, as wide as the cards may be.
constexpr int kNarrowestCard = 220;
constexpr int kWidestCard = 320;
// Room around a card in the page's view: the space below the grid.
constexpr int kCardRoom = 20;

// The page's content, no higher than its view where the view holds it at its least: a scroll area gives
// content with wrapped text the whole height it would like, which would scroll the empty library's words
// and button out of view before its picture gave way, and the page along with a grid that scrolls itself.
class PageContent : public QWidget
{
public:
    using QWidget::QWidget;

    int heightForWidth(int width) const override
    {
        if (layout() && layout()->hasHeightForWidth())
            return layout()->totalMinimumHeightForWidth(width);
        return QWidget::heightForWidth(width);
    }
};

}

LibraryPage::LibraryPage(AppModel& model, WindowServices& services, QWidget* parent)
    : QWidget(parent), m_model(model), m_services(services)
{
    setObjectName(QStringLiteral("page.library"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new PageContent;
    page->setObjectName(QStringLiteral("library.content"));
    m_scroll = new PageScroll(page, this);
    m_scroll->setObjectName(QStringLiteral("library.scroll"));
    outer->addWidget(m_scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 24, 28, 0);
    column->setSpacing(18);

    m_header = new PageHeader(
        QStringLiteral("Your Library"),
        QStringLiteral("Files are copied into Tavimora, so cleaning Downloads never loses them."), page);
    auto* import = new QPushButton(QStringLiteral("Import…"), m_header);
    import->setIcon(Theme::symbol(QStringLiteral("plus"), import->palette(), QPalette::ButtonText));
    import->setObjectName(QStringLiteral("library.import"));
    makeProminent(import);
    makeLarge(import);
    m_header->trailing()->addWidget(import);
    column->addWidget(m_header);

    m_problem = new QWidget(page);
    auto* problemRow = new QHBoxLayout(m_problem);
    problemRow->setContentsMargins(0, 0, 0, 0);
    problemRow->setSpacing(6);
    auto* problemIcon = new QLabel(m_problem);
    problemIcon->setObjectName(QStringLiteral("library.problem.symbol"));
    problemIcon->setPixmap(
        Theme::symbol(QStringLiteral("exclamationmark.triangle"), Theme::crimson()).pixmap(16, 16));
    problemRow->addWidget(problemIcon);
    m_problemText = Theme::plainLabel(QString(), m_problem);
    m_problemText->setObjectName(QStringLiteral("library.problem"));
    m_problemText->setWordWrap(true);
    QPalette crimson = m_problemText->palette();
    crimson.setColor(QPalette::WindowText, Theme::crimson());
    m_problemText->setPalette(crimson);
    problemRow->addWidget(m_problemText, 1);
    column->addWidget(m_problem);

    column->addWidget(makeLinkBar(model, services, page));

    m_empty = new EmptyLibrary(services.emptyPicturePath ? services.emptyPicturePath() : std::nullopt, page);
    column->addWidget(m_empty, 1);

    m_body = new QWidget(page);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(18);
    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(12);
    m_searchField = new QLineEdit(m_body);
    m_searchField->setObjectName(QStringLiteral("library.search"));
    m_searchField->setAccessibleName(QStringLiteral("Search titles and tags"));
    m_searchField->setPlaceholderText(QStringLiteral("Search titles and tags"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setMaximumWidth(320);
    m_searchField->setMinimumWidth(180);
    searchRow->addWidget(m_searchField, 1);

    auto* kinds = new QWidget(m_body);
    kinds->setObjectName(QStringLiteral("library.kind"));
    kinds->setAccessibleName(QStringLiteral("Kind"));
    kinds->setMaximumWidth(380);
    auto* kindRow = new QHBoxLayout(kinds);
    kindRow->setContentsMargins(0, 0, 0, 0);
    kindRow->setSpacing(0);
    // One kind at a time, kept by hand rather than by a button group: the window's Tab chain treats a
    // group's buttons as one stop, and every kind is to be reached with Tab.
    for (KindFilter filter : allKindFilters()) {
        auto* segment = new QToolButton(kinds);
        segment->setObjectName(QStringLiteral("library.kind.") + toString(filter));
        segment->setText(toString(filter));
        segment->setCheckable(true);
        segment->setChecked(filter == m_filter);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segment->setFocusPolicy(Qt::StrongFocus);
        makeOrdinary(segment);
        m_kinds.append(segment);
        connect(segment, &QToolButton::clicked, this, [this, filter] { chooseKind(filter); });
        kindRow->addWidget(segment);
    }
    searchRow->addWidget(kinds);
    searchRow->addStretch(1);
    m_kindsBox = kinds;
    m_searchRow = searchRow;
    m_count = new QLabel(m_body);
    m_count->setObjectName(QStringLiteral("library.count"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(Theme::equalDigits(m_count->font()));
    Theme::makeSecondary(m_count);
    searchRow->addWidget(m_count);
    body->addLayout(searchRow);
    // Where the page is too narrow for the search field and the kinds side by side, the kinds and the
    // count take a line of their own below the field.
    m_filterRow = new QHBoxLayout;
    m_filterRow->setSpacing(12);
    body->addLayout(m_filterRow);

    auto open = [this](const QString& id) { Q_EMIT openItem(id); };
    auto remove = [this](const QString& id) { askToRemove(id); };
    m_grid = new LazyGrid(
        [this, open, remove](QWidget* parent) -> QWidget* {
            return new LibraryCard(m_model, open, remove, parent);
        },
        [this](QWidget* cell, int index) { static_cast<LibraryCard*>(cell)->bind(m_shown.value(index)); },
        &LibraryCard::heightFor, m_body);
    m_grid->setObjectName(QStringLiteral("library.grid"));
    m_grid->setEmptyText(QStringLiteral("Nothing matches."));
    m_grid->setAccessibleName(QStringLiteral("Wallpapers"));
    m_grid->setOneTabStop(true);
    m_grid->setItemKey([this](int index) { return m_shown.value(index); });
    body->addWidget(m_grid, 1);
    column->addWidget(m_body, 1);

    connect(import, &QPushButton::clicked, this, &LibraryPage::pickFiles);
    connect(m_empty, &EmptyLibrary::importRequested, this, &LibraryPage::pickFiles);
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_search = text;
        refreshShown();
    });

    connect(&m_model, &AppModel::libraryRevisionChanged, this, &LibraryPage::refreshLibrary);
    connect(&m_model, &AppModel::libraryProblemChanged, this, &LibraryPage::refreshProblem);
    // What makes a card's border, badge or Apply button change without the items changing.
    for (auto signal : {&AppModel::showingItemIDChanged, &AppModel::showingByScreenChanged,
                        &AppModel::screensChanged, &AppModel::playlistRunningChanged})
        connect(&m_model, signal, m_grid, &LazyGrid::rebindAll);

    // The page's height decides whether the grid scrolls on its own or with the page.
    m_scroll->viewport()->installEventFilter(this);
    page->installEventFilter(this);

    refreshProblem();
    refreshLibrary();
}

bool LibraryPage::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_scroll->viewport() || watched == m_scroll->widget()) && event->type() == QEvent::Resize)
        fitGridToPage();
    return QWidget::eventFilter(watched, event);
}

void LibraryPage::fitSearchRow()
{
    const QMargins margins = m_scroll->widget()->layout()->contentsMargins();
    const int room = m_scroll->viewport()->width() - margins.left() - margins.right();
    const int oneLine = m_searchField->minimumWidth() + m_kindsBox->minimumSizeHint().width() +
                        m_count->sizeHint().width() + 2 * m_searchRow->spacing();
    const bool twoLines = room < oneLine;
    if (twoLines == m_searchTwoLines)
        return;
    m_searchTwoLines = twoLines;
    for (QWidget* part : {static_cast<QWidget*>(m_kindsBox), static_cast<QWidget*>(m_count)}) {
        m_searchRow->removeWidget(part);
        m_filterRow->removeWidget(part);
    }
    // One line: the field, the kinds, a flexible space and the count; two: the field alone above.
    while (QLayoutItem* item = m_searchRow->takeAt(1))
        delete item;
    while (QLayoutItem* item = m_filterRow->takeAt(0))
        delete item;
    QBoxLayout* row = twoLines ? m_filterRow : m_searchRow;
    row->addWidget(m_kindsBox);
    row->addStretch(1);
    row->addWidget(m_count);
}

void LibraryPage::fitGridToPage()
{
    if (m_body->isHidden())
        return;
    fitSearchRow();
    // The grid keeps its own scroll bar while the page has room for the parts above it and a whole row of
    // cards; lower than that, one scroll bar, the page's, moves the whole page, so no card is cut off with
    // its buttons out of reach.
    // A card is never higher than the page's view: in a low window the columns narrow before that.
    const int view = m_scroll->viewport()->height();
    int widest = kWidestCard;
    while (widest > kNarrowestCard && LibraryCard::heightFor(widest) + kCardRoom > view)
        widest -= 4;
    m_grid->setMaxColumnWidth(widest);
    const int above = m_grid->mapTo(m_scroll->widget(), QPoint()).y();
    const int oneRow = m_grid->rowHeight() > 0 ? m_grid->rowHeight() : LibraryCard::heightFor(widest);
    const bool low = view < above + oneRow + kCardRoom;
    if (low != m_gridWithPage) {
        m_gridWithPage = low;
        m_grid->setScrollsWithPage(low);
    }
}

void LibraryPage::chooseKind(KindFilter filter)
{
    for (int index = 0; index < m_kinds.size(); ++index)
        m_kinds[index]->setChecked(allKindFilters()[index] == filter);
    m_filter = filter;
    refreshShown();
}

void LibraryPage::refreshProblem()
{
    const auto& problem = m_model.libraryProblem();
    m_problemText->setText(problem.value_or(QString()));
    m_problem->setVisible(problem.has_value());
}

void LibraryPage::refreshLibrary()
{
    const bool empty = m_model.items().isEmpty();
    m_empty->setVisible(empty);
    m_body->setVisible(!empty);
    refreshShown();
    fitGridToPage();
}

void LibraryPage::refreshShown()
{
    const QList<LibraryItem>& items = m_model.items();
    QList<QString> shown;
    for (qsizetype index : shownItems(items, m_search, m_filter))
        shown.append(items[index].id);
    m_count->setText(QStringLiteral("%1 of %2").arg(shown.size()).arg(items.size()));
    const bool sameIDs = shown == m_shown;
    m_shown = std::move(shown);
    if (sameIDs)
        m_grid->rebindAll();
    else
        m_grid->setCount(int(m_shown.size()));
}

void LibraryPage::pickFiles()
{
    if (!m_services.pickFilesAndFolders)
        return;
    AppModel* model = &m_model;
    m_services.pickFilesAndFolders(this, [model](const QList<QString>& paths) {
        if (paths.isEmpty())
            return;
        if (AppActions* actions = model->actions())
            actions->importFiles(paths);
    });
}

void LibraryPage::askToRemove(const QString& itemID)
{
    const std::optional<LibraryItem> item = m_model.item(itemID);
    if (!item)
        return;
    if (m_question)
        m_question->close();
    auto* question = new QMessageBox(this);
    question->setObjectName(QStringLiteral("library.confirmRemove"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setIcon(QMessageBox::Warning);
    question->setWindowTitle(QStringLiteral("Remove from Library"));
    question->setTextFormat(Qt::PlainText);
    question->setText(QStringLiteral("Remove ") + item->title + u'?');
    question->setInformativeText(
        QStringLiteral("Tavimora's copy is deleted. The file you imported it from is not touched."));
    QPushButton* confirm =
        question->addButton(QStringLiteral("Remove from Library"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("library.confirmRemove.remove"));
    QPushButton* cancel = question->addButton(QMessageBox::Cancel);
    question->setDefaultButton(cancel);
    question->setEscapeButton(cancel);
    // The id named in the question is the one removed, whatever the grid shows by then.
    AppModel* model = &m_model;
    connect(question, &QMessageBox::buttonClicked, question,
            [model, confirm, itemID](QAbstractButton* button) {
                if (button != confirm)
                    return;
                if (AppActions* actions = model->actions())
                    actions->remove(itemID);
            });
    m_question = question;
    question->open();
}

}

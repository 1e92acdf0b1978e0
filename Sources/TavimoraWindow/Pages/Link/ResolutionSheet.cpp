/*
 * Shows the resolutions offered for a linked video and sends the chosen height to the model's
 * actions. The starting choice and each click on a row go through select(), which keeps the
 * highlight, the button's text and its enabled state in step with the chosen height. Download and
 * Cancel both answer through chooseResolution() and then emit answered(); closing is left to the
 * listener. When the room for the sheet changes, fitList() resizes the list first and
 * showChosenRow() scrolls it afterwards.
 */
#include "Pages/Link/ResolutionSheet.h"

#include "Controls/ButtonStyles.h"
#include "Controls/SheetBody.h"
#include "Controls/Theme.h"
#include "Model/AppActions.h"
#include "Pages/Link/LinkRules.h"
#include "Pages/PageParts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace tavimora {

namespace {

QLabel* titleLabel(const QString& text)
{
    QLabel* label = PageParts::plainLabel(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// The list's lower bound, used for its first height and again when fitList() shortens it.
constexpr int kLeastList = 120;

QColor orange()
{
    return QColor(0xd9, 0x73, 0x06);
}

}

PickerRowButton::PickerRowButton(const AppModel::PickerRow& row, QWidget* parent) : QAbstractButton(parent)
{
    // ResolutionSheet::select() finds the chosen row by this name, so the prefix and the number
    // must be written the same way in both places.
    setObjectName(QStringLiteral("picker.row.") + QString::number(row.option.format.height));
    setAccessibleName(row.headline);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(10, 7, 10, 7);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    QLabel* headline = PageParts::plainLabel(row.headline);
    QFont semibold = headline->font();
    semibold.setWeight(QFont::DemiBold);
    headline->setFont(semibold);
    headline->setWordWrap(true);
    column->addWidget(headline);
    QLabel* advice = PageParts::secondaryLabel(row.advice);
    advice->setFont(Theme::calloutFont());
    column->addWidget(advice);
    // The label is made only for a row with a warning, so other rows get no empty line.
    if (!row.warning.isEmpty()) {
        QLabel* warning = PageParts::secondaryLabel(row.warning, nullptr, true);
        QPalette palette = warning->palette();
        palette.setColor(QPalette::WindowText, orange());
        warning->setPalette(palette);
        // secondaryLabel() draws with the placeholder role, so without this switch the orange set
        // above would not show.
        warning->setForegroundRole(QPalette::WindowText);
        column->addWidget(warning);
    }
    line->addLayout(column, 1);
    line->addSpacing(12);
    QLabel* size = PageParts::secondaryLabel(row.size);
    size->setFont(Theme::calloutFont());
    size->setWordWrap(false);
    line->addWidget(size, 0, Qt::AlignTop);
    // The labels show; the row takes the clicks.
    for (QLabel* label : findChildren<QLabel*>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PickerRowButton::setSelected(bool selected)
{
    m_selected = selected;
    // The button is not checkable, so assistive tools learn of the choice from this description.
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

QSize PickerRowButton::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

void PickerRowButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset is half of the 1.5 wide outline, which would otherwise be cut off at the widget's
    // edge.
    const QRectF shape = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath path;
    path.addRoundedRect(shape, 7, 7);
    QColor fill = PageParts::crimson();
    // The choice comes before the focus: a chosen row that also has the focus gets the crimson
    // outline and no separate focus ring.
    if (m_selected) {
        fill.setAlphaF(0.14f);
        painter.fillPath(path, fill);
        painter.setPen(QPen(PageParts::crimson(), 1.5));
        painter.drawPath(path);
    } else if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.drawPath(path);
    }
}

// The picker is copied into the sheet because select() and download() look rows up in it long
// after the constructor has returned. The rows, the list and the Download button must all exist
// before the first select() at the end.
ResolutionSheet::ResolutionSheet(AppModel& model, const AppModel::Picker& picker, QWidget* parent)
    : QDialog(parent), m_model(model), m_picker(picker)
{
    setObjectName(QStringLiteral("picker"));
    setWindowTitle(QStringLiteral("Choose a resolution"));
    setFixedWidth(580);
    const auto [outer, body, column] = layOutSheet(this, QMargins(22, 22, 22, 0), 12);
    column->addWidget(titleLabel(QStringLiteral("Choose a resolution")));
    QLabel* subtitle = PageParts::secondaryLabel(picker.subtitle);
    subtitle->setObjectName(QStringLiteral("picker.subtitle"));
    column->addWidget(subtitle);
    if (picker.mayBeIncomplete) {
        auto* warning = new QHBoxLayout;
        warning->setSpacing(6);
        auto* symbol = new QLabel;
        symbol->setObjectName(QStringLiteral("picker.incomplete.symbol"));
        // The symbol is as high as a line of the text beside it, so it sits level with the first
        // line when the text wraps.
        const int side = QFontMetrics(Theme::calloutFont()).height();
        symbol->setPixmap(
            Theme::symbol(QStringLiteral("exclamationmark.triangle"), orange()).pixmap(side, side));
        warning->addWidget(symbol, 0, Qt::AlignTop);
        QLabel* incomplete = PageParts::plainLabel(
            QStringLiteral("This list may be incomplete. The downloader could not run its JavaScript engine, "
                           "which is how some sites publish their higher resolutions."));
        incomplete->setObjectName(QStringLiteral("picker.incomplete"));
        incomplete->setWordWrap(true);
        incomplete->setFont(Theme::calloutFont());
        QPalette palette = incomplete->palette();
        palette.setColor(QPalette::WindowText, orange());
        incomplete->setPalette(palette);
        warning->addWidget(incomplete, 1);
        column->addLayout(warning);
    }

    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    for (const AppModel::PickerRow& row : picker.rows) {
        auto* button = new PickerRowButton(row, list);
        // The height is captured by value, since the loop's row reference must not be relied on
        // when the click comes.
        const qint64 height = row.option.format.height;
        connect(button, &QAbstractButton::clicked, this, [this, height] { select(height); });
        rows->addWidget(button);
        m_rows.append(button);
    }
    // Takes up the spare height when the rows are lower than the list's least height, so they stay
    // together at the top.
    rows->addStretch(1);
    m_list = new QScrollArea;
    m_list->setObjectName(QStringLiteral("picker.rows"));
    m_list->setWidget(list);
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the rows' width, and so the wrapping of their text, the
    // same whether or not the list scrolls.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // As tall as the rows, between 120 and 340 points; longer lists scroll.
    m_listHeight = std::clamp(list->sizeHint().height() + 2, kLeastList, 340);
    // Rows 200 high give a list of 202, rows 50 high give 120, and rows 500 high give 340. This is
    // also the most fitList() will grant later.
    m_list->setFixedHeight(m_listHeight);
    column->addWidget(m_list);

    m_remember = new QCheckBox(QStringLiteral("Always use this resolution, and stop asking"));
    ringFocus(m_remember);
    m_remember->setObjectName(QStringLiteral("picker.remember"));
    column->addWidget(m_remember);
    column->addWidget(PageParts::secondaryLabel(
        QStringLiteral(
            "Tavimora copies the stream exactly as the site serves it and never re-encodes it. You can "
            "change this later in Settings."),
        nullptr, true));
    auto* sheetBody = new SheetBody(body, this);
    connect(sheetBody, &SheetBody::fitting, this, &ResolutionSheet::fitList);
    outer->addWidget(sheetBody, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(22, 12, 22, 22);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("picker.cancel"));
    // Cancel would otherwise take over the default role from Download whenever it has the focus.
    cancel->setAutoDefault(false);
    m_download = new QPushButton(QStringLiteral("Download"));
    m_download->setObjectName(QStringLiteral("picker.download"));
    m_download->setDefault(true);
    makeProminent(cancel);
    makeProminent(m_download);
    buttons->addWidget(cancel);
    buttons->addWidget(m_download);
    outer->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &ResolutionSheet::cancel);
    connect(m_download, &QPushButton::clicked, this, &ResolutionSheet::download);
    // The shortcut gets Escape before QDialog does, whose own handling would close the dialog
    // without giving the application an answer.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &ResolutionSheet::cancel);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    // Qt has separate codes for the main Return key and the keypad's Enter.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this, this, [this] {
            // The shortcut calls download() without the button, so a disabled button would not
            // stop it by itself.
            if (m_download->isEnabled())
                download();
        });
        enter->setContext(Qt::WidgetWithChildrenShortcut);
    }

    // The suggested height takes the same path as a click, which also sets the button's text and
    // enabled state for the first time.
    select(LinkRules::preselection(picker));
}

void ResolutionSheet::fitList(const QSize& room)
{
    // With a fixed height, the list's maximum is its present height, so the difference is what the
    // rest of the sheet needs. A sheet of 600 with a list of 300 leaves 300 for the rest; a room
    // of 500 then gives the list 200, and a room of 400 gives 120 rather than 100. The upper bound
    // is never below the lower one, as the constructor clamps it the same way.
    const int others = sizeHint().height() - m_list->maximumHeight();
    m_list->setFixedHeight(std::clamp(room.height() - others, kLeastList, m_listHeight));
    // The chosen row in the list's view, whatever height the list took: Download fetches it. Once the
    // sheet is laid out at its new size.
    QMetaObject::invokeMethod(this, &ResolutionSheet::showChosenRow, Qt::QueuedConnection);
}

void ResolutionSheet::showChosenRow()
{
    // With no row chosen the list stays where it is.
    for (PickerRowButton* button : m_rows)
        if (button->isSelected())
            m_list->ensureWidgetVisible(button, 0, 0);
}

void ResolutionSheet::select(std::optional<qint64> height)
{
    // The height is kept even when no row has it; then no row is highlighted and Download is
    // disabled.
    m_selected = height;
    const auto row = LinkRules::selectedRow(m_picker, height);
    // Every row is set, so the earlier choice loses its highlight; rows of equal height would be
    // highlighted together.
    for (PickerRowButton* button : m_rows)
        button->setSelected(row && button->objectName() == QStringLiteral("picker.row.") +
                                                               QString::number(row->option.format.height));
    m_download->setText(LinkRules::downloadLabel(m_picker, height));
    m_download->setEnabled(row.has_value());
}

void ResolutionSheet::download()
{
    // m_selected may be empty or name a height that has no row, and neither may be sent as a
    // choice.
    if (!LinkRules::selectedRow(m_picker, m_selected))
        return;
    // answered() follows only when the actions took the choice; without them the sheet stays open.
    if (AppActions* actions = m_model.actions()) {
        actions->chooseResolution(m_selected, m_remember->isChecked());
        Q_EMIT answered();
    }
}

void ResolutionSheet::cancel()
{
    if (AppActions* actions = m_model.actions()) {
        // The empty height means that nothing was chosen. A ticked box is ignored, so cancelling
        // passes on no wish to remember.
        actions->chooseResolution(std::nullopt, false);
        Q_EMIT answered();
    }
}

}

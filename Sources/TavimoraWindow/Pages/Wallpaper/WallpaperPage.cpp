#include "WallpaperPage.h"

#include "Controls/Badge.h"
#include "Controls/ButtonStyles.h"
#include "Controls/ItemTexts.h"
#include "Controls/Panel.h"
#include "Controls/SelectableLabel.h"
#include "Controls/Theme.h"
#include "CropTrimEditor.h"
#include "ItemPreview.h"
#include "Library/Playable.h"
#include "Customisation.h"
#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Shell/WindowServices.h"
#include "WallpaperRules.h"

#include <QBoxLayout>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>

#include <algorithm>

namespace tavimora {

namespace {

constexpr int kCustomisationWidth = 300;
constexpr int kOverviewMinimum = 360;

QLabel* plain(const QString& text, QWidget* parent)
{
    return Theme::plainLabel(text, parent);
}

// The row of the page's actions. It holds the keyboard's focus where Apply was once Apply turns off under
// it, ringing the turned-off button as a focused one is ringed; Tab goes on from there. It is no Tab stop
// and takes no click.
class ActionRow : public QWidget
{
public:
    explicit ActionRow(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }
    void setApply(QWidget* apply) { m_apply = apply; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!hasFocus() || !m_apply)
            return;
        QPainter painter(this);
        paintButtonRing(painter, QRectF(m_apply->geometry()), palette());
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }

private:
    QWidget* m_apply = nullptr;
};

// A fact of the item: plain, selectable, on at most two lines; a longer one is cut in the middle, the
// whole text in its tooltip. A selection copies the value behind it, not the lines as broken and cut.
class FactLabel : public SelectableLabel
{
public:
    FactLabel(const QString& text, QWidget* parent) : SelectableLabel(parent), m_full(text)
    {
        setToolTip(Theme::plainToolTip(text));
        setAccessibleName(text);
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        display(WallpaperRules::twoLinesShown(text, 0, fontMetrics()));
    }
    QString fullText() const { return m_full; }
    // Only a changed value is set, so a selection in an unchanged fact stays.
    void setFullText(const QString& text)
    {
        if (text == m_full)
            return;
        m_full = text;
        setToolTip(Theme::plainToolTip(text));
        setAccessibleName(text);
        display(WallpaperRules::twoLinesShown(m_full, textWidth(), fontMetrics()));
    }

protected:
    QString valueBehind(int start, int end) const override
    {
        return WallpaperRules::valueBehind(m_full, m_shown, start, end);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        SelectableLabel::resizeEvent(event);
        WallpaperRules::ShownValue shown = WallpaperRules::twoLinesShown(m_full, textWidth(), fontMetrics());
        if (shown.text != text())
            display(std::move(shown));
        else
            m_shown = std::move(shown);
    }

private:
    // The width the lines have inside the room kept for the ring.
    int textWidth() const { return std::max(0, contentsRect().width()); }
    void display(WallpaperRules::ShownValue shown)
    {
        m_shown = std::move(shown);
        QLabel::setText(m_shown.text);
    }

    QString m_full;
    WallpaperRules::ShownValue m_shown;
};

// The title field shows the title's start whenever it is not being edited; a line edit otherwise keeps
// its caret, and so its view, at the end of a long title. It has no border, but focused it shows the
// frame a focused field of the style has, so the keys are seen to be there; its text keeps the frame's
// room either way, so it does not move when the focus comes.
class TitleField : public QLineEdit
{
public:
    explicit TitleField(QWidget* parent) : QLineEdit(parent)
    {
        setFrame(false);
        const int frame = frameWidth();
        setTextMargins(frame, frame, frame, frame);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLineEdit::paintEvent(event);
        if (!hasFocus())
            return;
        QStyleOptionFrame option;
        initStyleOption(&option);
        option.lineWidth = frameWidth();
        option.midLineWidth = 0;
        option.state |= QStyle::State_HasFocus | QStyle::State_Sunken;
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_FrameLineEdit, &option, &painter, this);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QLineEdit::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QLineEdit::focusOutEvent(event);
        if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
            setCursorPosition(0);
        update();
    }

private:
    int frameWidth() const { return style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this); }
};

}

WallpaperPage::WallpaperPage(AppModel& model, WindowServices& services, const QString& itemID,
                             std::function<void()> back, QWidget* parent)
    : QWidget(parent), m_model(model), m_services(services), m_itemID(itemID), m_back(std::move(back))
{
    setObjectName(QStringLiteral("page.wallpaper"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (!m_model.item(m_itemID))
        return; // nothing at all for an id the library does not hold
    build();
    for (auto signal : {&AppModel::libraryRevisionChanged, &AppModel::showingItemIDChanged,
                        &AppModel::showingByScreenChanged, &AppModel::screensChanged,
                        &AppModel::playlistRunningChanged, &AppModel::thumbnailGenerationChanged})
        connect(&m_model, signal, this, &WallpaperPage::refresh);
    refresh();
}

WallpaperPage::~WallpaperPage()
{
    delete m_editor;
    delete m_confirm;
}

void WallpaperPage::build()
{
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The page scrolls to whichever control the keyboard reaches; it is no Tab stop itself, which would
    // take the focus and show nothing.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The view narrows when the scroll bar comes, without the page changing size.
    m_scroll->viewport()->installEventFilter(this);
    layout()->addWidget(m_scroll);
    m_body = new QWidget(m_scroll);
    auto* stack = new QVBoxLayout(m_body);
    stack->setContentsMargins(28, 20, 28, 20);
    stack->setSpacing(18);
    m_scroll->setWidget(m_body);

    auto* backButton = new QPushButton(QStringLiteral("Library"), m_body);
    backButton->setIcon(
        Theme::symbol(QStringLiteral("chevron.left"), backButton->palette(), QPalette::ButtonText));
    backButton->setObjectName(QStringLiteral("detail.back"));
    backButton->setAccessibleName(QStringLiteral("Back to the library"));
    backButton->setFlat(true);
    ringFocus(backButton);
    connect(backButton, &QPushButton::clicked, this, [this] {
        if (m_back)
            m_back();
    });
    stack->addWidget(backButton, 0, Qt::AlignLeft);

    m_columns = new QBoxLayout(QBoxLayout::LeftToRight);
    m_columns->setSpacing(20);
    stack->addLayout(m_columns);
    stack->addStretch(1);

    // The overview column.
    m_overview = new QWidget(m_body);
    m_overview->setMinimumWidth(kOverviewMinimum);
    auto* overview = new QVBoxLayout(m_overview);
    overview->setContentsMargins(0, 0, 0, 0);
    overview->setSpacing(14);

    const LibraryItem shown = m_model.item(m_itemID).value_or(WallpaperRules::blankItem(m_itemID));
    // 16:9 at whatever width the column has, from the first layout on.
    m_picture = new ItemPreview(m_model, shown, m_overview);
    m_picture->setObjectName(QStringLiteral("detail.picture"));
    m_picture->setMinimumWidth(kOverviewMinimum);
    m_badges = new QWidget(m_picture);
    auto* badges = new QHBoxLayout(m_badges);
    badges->setContentsMargins(10, 10, 10, 10);
    badges->setSpacing(4);
    m_kindBadge = new Badge(QString(), QColor::fromRgbF(0, 0, 0, 0.6f), m_badges);
    m_kindBadge->setObjectName(QStringLiteral("detail.kind"));
    m_onScreenBadge = new Badge(QStringLiteral("ON SCREEN"), Theme::crimson(), m_badges);
    m_missingBadge = new Badge(QStringLiteral("FILE MISSING"), QColor(255, 149, 0), m_badges);
    badges->addWidget(m_kindBadge);
    badges->addWidget(m_onScreenBadge);
    badges->addWidget(m_missingBadge);
    overview->addWidget(m_picture);

    m_title = new TitleField(m_overview);
    m_title->setObjectName(QStringLiteral("detail.title"));
    m_title->setAccessibleName(QStringLiteral("Title"));
    m_title->setPlaceholderText(QStringLiteral("Title"));
    QFont titleFont = Theme::titleFont();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    connect(m_title, &QLineEdit::returnPressed, this, &WallpaperPage::saveTitle);
    overview->addWidget(m_title);

    m_summary = plain(QString(), m_overview);
    m_summary->setObjectName(QStringLiteral("detail.summary"));
    Theme::makeSecondary(m_summary);
    overview->addWidget(m_summary);

    // Made before its buttons, so the keyboard goes on from it to Apply, or past an Apply turned off.
    auto* actions = new ActionRow(m_overview);
    m_actions = actions;
    m_actions->setObjectName(QStringLiteral("detail.actions"));
    auto* actionsRow = new QHBoxLayout(m_actions);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    actionsRow->setSpacing(10);
    m_apply = new QPushButton(m_actions);
    actions->setApply(m_apply);
    m_apply->setObjectName(QStringLiteral("detail.apply"));
    m_apply->setIcon(Theme::symbol(QStringLiteral("checkmark"), m_apply->palette(), QPalette::ButtonText));
    m_apply->setMinimumWidth(120);
    makeProminent(m_apply);
    makeLarge(m_apply);
    connect(m_apply, &QPushButton::clicked, this, [this] {
        if (AppActions* actions = m_model.actions())
            actions->show(m_itemID);
    });
    actionsRow->addWidget(m_apply);
    auto* reveal = new QPushButton(QStringLiteral("Show in the file manager"), m_actions);
    reveal->setObjectName(QStringLiteral("detail.reveal"));
    connect(reveal, &QPushButton::clicked, this, [this] {
        if (AppActions* actions = m_model.actions())
            actions->revealInFinder(m_itemID);
    });
    makeProminent(reveal);
    makeLarge(reveal);
    actionsRow->addWidget(reveal);
    m_source = new QPushButton(QStringLiteral("Source page"), m_actions);
    m_source->setObjectName(QStringLiteral("detail.source"));
    connect(m_source, &QPushButton::clicked, this, [this] {
        const auto url = WallpaperRules::sourcePage(
            m_model.item(m_itemID).value_or(WallpaperRules::blankItem(m_itemID)).sourceURL);
        if (url && m_services.openUrl)
            m_services.openUrl(*url);
    });
    makeProminent(m_source);
    makeLarge(m_source);
    actionsRow->addWidget(m_source);
    actionsRow->addStretch(1);
    auto* remove = new QPushButton(QStringLiteral("Remove…"), m_actions);
    remove->setObjectName(QStringLiteral("detail.remove"));
    connect(remove, &QPushButton::clicked, this, &WallpaperPage::confirmRemove);
    makeProminent(remove);
    makeLarge(remove);
    actionsRow->addWidget(remove);
    overview->addWidget(m_actions);

    m_flash = new QWidget(m_overview);
    auto* flash = new QVBoxLayout(m_flash);
    flash->setContentsMargins(0, 0, 0, 0);
    flash->setSpacing(8);
    auto* warningRow = new QHBoxLayout;
    warningRow->setSpacing(6);
    auto* warningIcon = new QLabel(m_flash);
    warningIcon->setObjectName(QStringLiteral("detail.flashNote.symbol"));
    warningIcon->setPixmap(
        Theme::symbol(QStringLiteral("exclamationmark.triangle.fill"), Theme::crimson()).pixmap(16, 16));
    warningRow->addWidget(warningIcon, 0, Qt::AlignTop);
    m_flashNote = plain(QString(), m_flash);
    m_flashNote->setObjectName(QStringLiteral("detail.flashNote"));
    m_flashNote->setWordWrap(true);
    QPalette warn = m_flashNote->palette();
    warn.setColor(QPalette::WindowText, Theme::crimson());
    m_flashNote->setPalette(warn);
    warningRow->addWidget(m_flashNote, 1);
    flash->addLayout(warningRow);
    auto* checkAgain = new QPushButton(QStringLiteral("Check it again"), m_flash);
    checkAgain->setObjectName(QStringLiteral("detail.checkAgain"));
    makeOrdinary(checkAgain);
    checkAgain->setToolTip(
        QStringLiteral("Forget that this wallpaper flashes and check it again the next time it plays"));
    connect(checkAgain, &QPushButton::clicked, this, [this] {
        if (AppActions* actions = m_model.actions())
            actions->checkAgain(m_itemID);
    });
    flash->addWidget(checkAgain, 0, Qt::AlignLeft);
    overview->addWidget(m_flash);

    auto* about = new Panel(QStringLiteral("About this wallpaper"), std::nullopt, m_overview);
    about->setObjectName(QStringLiteral("detail.about"));
    m_info = new QGridLayout;
    // The values keep room for their focus rings (5 at the sides, 3 above and below), and the labels the
    // same above and below so each row's texts share a line: the texts stand 18 and 6 apart.
    m_info->setHorizontalSpacing(13);
    m_info->setVerticalSpacing(0);
    m_info->setColumnStretch(1, 1);
    about->content()->addLayout(m_info);
    overview->addWidget(about);

    m_customisation = new Customisation(
        m_model, m_services, m_itemID, [this] { openEditor(); }, m_body);
    m_columns->addWidget(m_overview, 1, Qt::AlignTop);
    m_columns->addWidget(m_customisation, 0, Qt::AlignTop);
    arrange();
}

void WallpaperPage::arrange()
{
    if (!m_columns || !m_customisation)
        return;
    // The columns get the page's view less its 28-point insets: while the page scrolls, its scroll bar
    // takes its part of the page's width.
    const bool wide = m_scroll->viewport()->width() - 56 >= kSideBySideWidth;
    m_sideBySide = wide;
    m_columns->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (wide) {
        m_customisation->setFixedWidth(kCustomisationWidth);
    } else {
        m_customisation->setMinimumWidth(0);
        m_customisation->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    m_badges->adjustSize();
}

void WallpaperPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

bool WallpaperPage::eventFilter(QObject* watched, QEvent* event)
{
    if (m_scroll && watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        arrange();
    return QWidget::eventFilter(watched, event);
}

void WallpaperPage::refresh()
{
    const auto found = m_model.item(m_itemID);
    if (!found) {
        // Removed elsewhere: the page area goes empty, without a back button, until the host leaves.
        if (m_scroll)
            m_scroll->hide();
        return;
    }
    const LibraryItem& item = *found;
    if (m_scroll)
        m_scroll->show();

    m_picture->setItem(item);
    m_kindBadge->setText(kindLabel(item).toUpper());
    const bool onScreen = m_model.isOnScreen(item.id);
    m_onScreenBadge->setVisible(onScreen);
    m_missingBadge->setVisible(item.missing);
    m_badges->adjustSize();

    // The field follows the stored title: when it changes, and when the page first shows.
    if (item.title != m_shownTitle || m_shownTitle.isNull()) {
        m_shownTitle = item.title;
        m_title->setText(item.title);
        if (!m_title->hasFocus())
            m_title->setCursorPosition(0);
    }
    m_summary->setText(summary(item));

    m_apply->setText(onScreen ? QStringLiteral("On your desktop") : QStringLiteral("Apply"));
    m_apply->setAccessibleName(m_apply->text());
    const bool canApply = playableHere(item) && !item.missing && !m_model.applyWouldDoNothing(item.id);
    // Applied from the keyboard, the button turns off under the focus, and Qt would hand it on to "Show in
    // the file manager" for the next Return or Space to open. It stays where Apply is.
    if (!canApply && m_apply->hasFocus())
        m_actions->setFocus(Qt::OtherFocusReason);
    m_apply->setEnabled(canApply);
    m_source->setVisible(WallpaperRules::sourcePage(item.sourceURL).has_value());

    m_flash->setVisible(item.knownToFlash());
    m_flashNote->setText(WallpaperRules::flashNote(item));

    const auto rows =
        WallpaperRules::informationRows(item, m_model.resolvePath ? m_model.resolvePath(item) : QString());
    QStringList labels;
    for (const auto& row : rows)
        labels.append(row.label);
    // The rows are made again only when which facts there are changes; otherwise each value is set on its
    // own, and one the user is selecting in stays as it is.
    if (labels != m_factLabels) {
        while (QLayoutItem* old = m_info->takeAt(0)) {
            delete old->widget();
            delete old;
        }
        m_facts.clear();
        m_factLabels = labels;
        for (int r = 0; r < rows.size(); ++r) {
            auto* label = plain(rows[r].label, m_info->parentWidget());
            label->setContentsMargins(0, 3, 0, 3);
            Theme::makeSecondary(label);
            label->setFont(Theme::calloutFont());
            auto* value = new FactLabel(rows[r].value, m_info->parentWidget());
            value->setFont(Theme::calloutFont());
            value->setObjectName(QStringLiteral("detail.info.") + rows[r].label);
            m_info->addWidget(label, r, 0, Qt::AlignTop | Qt::AlignLeft);
            m_info->addWidget(value, r, 1, Qt::AlignTop);
            m_facts.append(value);
        }
    } else {
        for (int r = 0; r < rows.size(); ++r)
            static_cast<FactLabel*>(m_facts[r])->setFullText(rows[r].value);
    }
    arrange();
}

void WallpaperPage::saveTitle()
{
    const auto stored = m_model.item(m_itemID);
    const QString storedTitle = stored ? stored->title : QString();
    const QString typed = m_title->text();
    switch (WallpaperRules::titleOutcome(typed, storedTitle)) {
    case WallpaperRules::TitleOutcome::revert:
        m_title->setText(storedTitle);
        return;
    case WallpaperRules::TitleOutcome::unchanged:
        return;
    case WallpaperRules::TitleOutcome::send:
        break;
    }
    if (!stored)
        return;
    LibraryItem copy = *stored;
    copy.title = typed;
    if (AppActions* actions = m_model.actions())
        actions->update(copy);
}

void WallpaperPage::openEditor()
{
    if (m_editor)
        return;
    const LibraryItem item = m_model.item(m_itemID).value_or(WallpaperRules::blankItem(m_itemID));
    m_editor = new CropTrimEditor(
        item, m_model, m_services,
        [this](std::optional<LibraryItem> result) { editorDone(std::move(result)); }, this);
    m_editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor->open();
}

void WallpaperPage::editorDone(std::optional<LibraryItem> result)
{
    if (m_editor) {
        m_editor->hide();
        m_editor->deleteLater();
    }
    // An item removed while the editor was open is not brought back.
    if (!result || !m_model.item(m_itemID))
        return;
    if (AppActions* actions = m_model.actions())
        actions->update(*result);
}

void WallpaperPage::confirmRemove()
{
    if (m_confirm)
        return;
    const LibraryItem item = m_model.item(m_itemID).value_or(WallpaperRules::blankItem(m_itemID));
    m_confirm = new QMessageBox(this);
    m_confirm->setObjectName(QStringLiteral("detail.removeConfirm"));
    m_confirm->setIcon(QMessageBox::Warning);
    m_confirm->setTextFormat(Qt::PlainText);
    m_confirm->setWindowTitle(QStringLiteral("Remove ") + item.title + u'?');
    m_confirm->setText(QStringLiteral("Remove ") + item.title + u'?');
    m_confirm->setInformativeText(
        QStringLiteral("Tavimora's copy is deleted. The file you imported it from is not touched."));
    auto* removeButton =
        m_confirm->addButton(QStringLiteral("Remove from Library"), QMessageBox::DestructiveRole);
    removeButton->setObjectName(QStringLiteral("detail.removeConfirmed"));
    m_confirm->addButton(QMessageBox::Cancel);
    m_confirm->setDefaultButton(QMessageBox::Cancel);
    m_confirm->setWindowModality(Qt::WindowModal);
    m_confirm->setAttribute(Qt::WA_DeleteOnClose);
    connect(removeButton, &QPushButton::clicked, this, [this] {
        if (AppActions* actions = m_model.actions())
            actions->remove(m_itemID);
        // The page closes even when the action could not be sent.
        if (m_back)
            QTimer::singleShot(0, this, [back = m_back] { back(); });
    });
    m_confirm->open();
}

}

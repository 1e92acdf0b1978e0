#include "Shell/RootView.h"

#include "Controls/Theme.h"
#include "Model/AppActions.h"
#include "Model/YouTubeBrowser.h"
#include "Shell/DialogFit.h"
#include "Shell/NoticeBanner.h"
#include "Shell/PageFactory.h"
#include "Shell/SheetFocus.h"
#include "Shell/Sidebar.h"
#include "Shell/WelcomeSheet.h"
#include "Shell/WindowServices.h"

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFrame>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace tavimora {

namespace {

constexpr int kSidebarMin = 190;
constexpr int kSidebarIdeal = 210;
constexpr int kSidebarMax = 260;

// Shown over the whole window while files hover over it; it never takes a click or the drag itself.
class DropOverlay : public QWidget
{
public:
    explicit DropOverlay(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("drop.overlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 14, 14);
        QColor fill = Theme::crimson();
        fill.setAlphaF(0.06f);
        painter.fillPath(shape, fill);
        QPen pen(Theme::crimson(), 3);
        pen.setDashPattern({10.0 / 3, 6.0 / 3});
        painter.setPen(pen);
        painter.drawPath(shape);
        QFont font = Theme::title2Font();
        painter.setFont(font);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Drop to add to your library"));
    }
};

}

RootView::RootView(AppModel& model, WindowServices& services, QWidget* parent)
    : QWidget(parent), m_model(model), m_services(services)
{
    setObjectName(QStringLiteral("root"));
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("root.split"));
    m_splitter->setChildrenCollapsible(false);

    m_sidebar = new Sidebar(services, m_splitter);
    m_sidebar->setMinimumWidth(kSidebarMin);
    m_sidebar->setMaximumWidth(kSidebarMax);

    m_pageArea = new QWidget(m_splitter);
    m_pageArea->setObjectName(QStringLiteral("page.area"));
    auto* column = new QVBoxLayout(m_pageArea);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_pageHost = new QWidget(m_pageArea);
    m_pageHost->setObjectName(QStringLiteral("page.host"));
    m_pageHost->installEventFilter(this);
    column->addWidget(m_pageHost, 1);
    auto* divider = new QFrame(m_pageArea);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    m_flashBar = PageFactory::flashBar(model, services, m_pageArea);
    column->addWidget(m_flashBar);
    m_playerBar = PageFactory::playerBar(
        model, services, [this](Page page) { navigate(page); }, m_pageArea);
    column->addWidget(m_playerBar);

    m_banner = new NoticeBanner(model, services, m_pageHost);
    connect(m_banner, &NoticeBanner::relayout, this, &RootView::placePageArea);

    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_pageArea);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({kSidebarIdeal, 900});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);

    m_overlay = new DropOverlay(this);
    // Drags travel up to the first widget that takes drops; this one takes them for the whole window.
    setAcceptDrops(true);
    Theme::tint(this);

    connect(m_sidebar, &Sidebar::pageChosen, this, &RootView::navigate);
    connect(m_sidebar, &Sidebar::reselected, this, [this] { closeItem(); });
    connect(&m_model, &AppModel::pageRequestChanged, this, [this] {
        if (const auto& request = m_model.pageRequest()) {
            // A request for the page already shown still closes an open wallpaper page.
            m_detailID.reset();
            navigate(request->page);
        }
    });
    connect(&m_model, &AppModel::libraryRevisionChanged, this, &RootView::rebuildContent);
    connect(&m_model, &AppModel::showWelcomeChanged, this, &RootView::syncSheets);
    connect(&m_model, &AppModel::linkChanged, this, &RootView::syncSheets);

    // Drops are taken wherever they fall, before a text field or the web view can take them itself.
    qApp->installEventFilter(this);
    // The sheets opened here and the message boxes the pages show hold the keyboard while they are open.
    SheetFocus::install();
    DialogFit::install();
    rebuildContent();
}

RootView::~RootView()
{
    qApp->removeEventFilter(this);
    for (Sheet* sheet : {&m_welcome, &m_picker, &m_long}) {
        sheet->settled = true;
        delete sheet->dialog.data();
    }
}

void RootView::showPage(Page page)
{
    navigate(page);
}

void RootView::navigate(Page page)
{
    const Page left = m_page;
    m_page = page;
    m_detailID.reset();
    m_sidebar->setPage(page);
    if (left == Page::browse && page != Page::browse && m_model.browser())
        m_model.browser()->pauseMedia();
    rebuildContent();
}

void RootView::openItem(const QString& itemID)
{
    m_detailID = itemID;
    rebuildContent();
}

void RootView::closeItem()
{
    m_detailID.reset();
    rebuildContent();
}

void RootView::rebuildContent()
{
    const bool detail = m_page == Page::library && m_detailID && m_model.item(m_detailID).has_value();
    const QString key = detail ? QStringLiteral("wallpaper:") + *m_detailID : toString(m_page);
    if (key == m_contentKey && m_content)
        return;
    if (m_content) {
        // Later: the page may be the one whose button led here.
        m_content->hide();
        m_content->deleteLater();
    }
    m_contentKey = key;
    QWidget* page = nullptr;
    if (detail) {
        page = PageFactory::wallpaper(
            m_model, m_services, *m_detailID, [this] { closeItem(); }, m_pageHost);
    } else {
        switch (m_page) {
        case Page::library:
            page = PageFactory::library(
                m_model, m_services, [this](const QString& itemID) { openItem(itemID); }, m_pageHost);
            break;
        case Page::browse:
            page = PageFactory::browse(
                m_model, m_services,
                [this](const QString& link) {
                    navigate(Page::library);
                    if (AppActions* actions = m_model.actions())
                        actions->importLink(link);
                },
                m_pageHost);
            break;
        case Page::playlists:
            page = PageFactory::playlists(m_model, m_services, m_pageHost);
            break;
        case Page::screens:
            page = PageFactory::screens(m_model, m_services, m_pageHost);
            break;
        case Page::settings:
            page = PageFactory::settings(m_model, m_services, m_pageHost);
            break;
        }
    }
    m_content = page;
    m_content->show();
    m_banner->raise();
    placePageArea();
}

void RootView::placePageArea()
{
    const QRect area = m_pageHost->rect();
    // The page starts below a notice, so the banner covers none of it (its title, the item page's way
    // back); a long notice takes at most half the page's height and scrolls beyond.
    int top = 0;
    if (m_banner->isVisibleTo(m_pageHost)) {
        const QSize size = m_banner->sizeFor(area.width() - 24, area.height() / 2 - 12);
        m_banner->setGeometry((area.width() - size.width()) / 2, 12, size.width(), size.height());
        m_banner->raise();
        top = 12 + size.height();
    }
    if (m_content)
        m_content->setGeometry(area.adjusted(0, top, 0, 0));
}

void RootView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect().adjusted(8, 8, -8, -8));
    // The sidebar narrows to its least before the page does: the page asks for the room it has at the
    // window's least width, or all the sidebar leaves where the window is narrower still.
    const int beside = kSidebarMin + m_splitter->handleWidth();
    m_pageArea->setMinimumWidth(std::max(0, std::min(kLeastWidth, width()) - beside));
}

QList<QString> RootView::droppedPaths(const QMimeData* data)
{
    QList<QString> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    return paths;
}

void RootView::setDropTargeted(bool targeted)
{
    if (m_dropTargeted == targeted)
        return;
    m_dropTargeted = targeted;
    m_overlay->setGeometry(rect().adjusted(8, 8, -8, -8));
    m_overlay->setVisible(targeted);
    if (targeted)
        m_overlay->raise();
}

bool RootView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pageHost && event->type() == QEvent::Resize) {
        placePageArea();
        return false;
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave &&
        type != QEvent::Drop)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window())
        return false;
    // Only drags that carry local files are the window's; a link or a drag inside the browser's page goes
    // on to the child under the pointer, which may take it itself.
    switch (type) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (type == QEvent::DragEnter)
            m_dragCarriesFiles = !droppedPaths(drag->mimeData()).isEmpty();
        if (!m_dragCarriesFiles) {
            setDropTargeted(false);
            return false;
        }
        drag->acceptProposedAction();
        setDropTargeted(true);
        return true;
    }
    case QEvent::DragLeave: {
        const bool ours = m_dropTargeted;
        setDropTargeted(false);
        return ours;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        setDropTargeted(false);
        const QList<QString> paths = droppedPaths(drop->mimeData());
        if (paths.isEmpty())
            return false;
        drop->acceptProposedAction();
        // Answer the drag at once; the import and the page change follow on the next turn.
        QMetaObject::invokeMethod(
            this, [this, paths] { handleDrop(paths); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return false;
    }
}

void RootView::handleDrop(const QList<QString>& paths)
{
    if (paths.isEmpty())
        return;
    if (AppActions* actions = m_model.actions())
        actions->importFiles(paths);
    navigate(Page::library);
}

void RootView::windowShown()
{
    m_windowShown = true;
    syncSheets();
}

void RootView::windowHidden()
{
    m_windowShown = false;
    setDropTargeted(false);
    for (Sheet* sheet : {&m_welcome, &m_picker, &m_long})
        takeAway(*sheet);
    m_pickerShown.reset();
    m_longShown.reset();
    m_welcomeEnded = false;
}

void RootView::openSheet(Sheet& sheet, QDialog* dialog, std::function<void()> cancel)
{
    sheet.dialog = dialog;
    sheet.settled = false;
    Theme::tint(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    Sheet* slot = &sheet;
    connect(dialog, &QDialog::finished, this, [this, slot, dialog, cancel](int result) {
        if (slot->dialog != dialog)
            return;
        const bool cancelled = !slot->settled && result != QDialog::Accepted;
        slot->settled = true;
        slot->dialog = nullptr;
        dialog->deleteLater();
        if (cancelled)
            cancel();
    });
    dialog->open();
}

void RootView::takeAway(Sheet& sheet)
{
    if (!sheet.dialog)
        return;
    QDialog* dialog = sheet.dialog;
    sheet.settled = true;
    sheet.dialog = nullptr;
    dialog->hide();
    dialog->deleteLater();
}

void RootView::syncSheets()
{
    if (!m_windowShown)
        return;

    // The welcome: every way out records it as shown. A welcome ended without the model letting go
    // (no actions to answer) is not opened again until the window comes back.
    if (!m_model.showWelcome()) {
        takeAway(m_welcome);
        m_welcomeEnded = false;
    } else if (!m_welcome.dialog && !m_welcomeEnded) {
        auto* sheet = new WelcomeSheet(
            m_services.emptyPicturePath ? m_services.emptyPicturePath() : std::nullopt, window());
        connect(sheet, &WelcomeSheet::done, this, [this](bool review) {
            m_welcome.settled = true;
            if (AppActions* actions = m_model.actions())
                actions->dismissWelcome();
            if (review)
                navigate(Page::settings);
        });
        connect(sheet, &QDialog::finished, this, [this] { m_welcomeEnded = true; });
        openSheet(m_welcome, sheet, [this] {
            if (!m_model.showWelcome())
                return;
            if (AppActions* actions = m_model.actions())
                actions->dismissWelcome();
        });
    }

    // The link import's questions. A sheet shows each question once: a new question replaces the sheet
    // of an older one, and a dismissed one is not asked again.
    const auto& picker = m_model.link().picker;
    if (!picker) {
        takeAway(m_picker);
        m_pickerShown.reset();
    } else if (!m_pickerShown || *m_pickerShown != *picker) {
        takeAway(m_picker);
        m_pickerShown = picker;
        openSheet(m_picker, PageFactory::resolutionSheet(m_model, m_services, *picker, window()), [this] {
            if (!m_model.link().picker)
                return;
            if (AppActions* actions = m_model.actions())
                actions->chooseResolution(std::nullopt, false);
        });
    }
    const auto& longVideo = m_model.link().longVideo;
    if (!longVideo) {
        takeAway(m_long);
        m_longShown.reset();
    } else if (!m_longShown || *m_longShown != *longVideo) {
        takeAway(m_long);
        m_longShown = longVideo;
        openSheet(m_long, PageFactory::longVideoSheet(m_model, m_services, *longVideo, window()), [this] {
            if (!m_model.link().longVideo)
                return;
            if (AppActions* actions = m_model.actions())
                actions->confirmLongVideo(false);
        });
    }
}

}

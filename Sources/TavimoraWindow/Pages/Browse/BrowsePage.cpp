#include "Pages/Browse/BrowsePage.h"

#include "Controls/ButtonStyles.h"
#include "Controls/ElidedLabel.h"
#include "Controls/PageHeader.h"
#include "Controls/PageScroll.h"
#include "Controls/Panel.h"
#include "Controls/Theme.h"
#include "Model/AppModel.h"
#include "Model/YouTubeBrowser.h"
#include "Pages/Browse/BrowseRules.h"
#include "Shell/WindowServices.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace tavimora {

namespace {

constexpr double kRadius = 10;

// Over the web view: the page's colour outside the rounded corners and the hairline border inside them,
// so the view shows clipped to the rounded frame. The view draws itself apart from the widgets around
// it, and only what is painted over it can round its corners.
class FrameCorners : public QWidget
{
public:
    explicit FrameCorners(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        painter.fillPath(outside.subtracted(rounded), palette().color(QPalette::Window));
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.2f);
        painter.setPen(QPen(line, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
    }
};

// The web view's place: a frame with rounded corners and a hairline border, 420 high where the window
// has room. In a lower window it gives way to the height that remains, so the whole frame, its bottom
// border and corners, stays in the page and the web page can be scrolled to its end.
class ViewFrame : public QWidget
{
public:
    explicit ViewFrame(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("browser.frame"));
        setMinimumHeight(int(2 * kRadius) + 2);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_corners = new FrameCorners(this);
    }

    // Keeps the corners over a view just placed in the frame.
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), 420}; }
    QSize minimumSizeHint() const override { return {0, minimumHeight()}; }

    void coverCorners()
    {
        shape();
        m_corners->raise();
        m_corners->show();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        shape();
    }

private:
    void shape()
    {
        m_corners->setGeometry(rect());
        // The view's own shape too, where the window draws it with the widgets around it.
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        const QRegion region(rounded.toFillPolygon().toPolygon());
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child != m_corners)
                child->setMask(region);
    }

    FrameCorners* m_corners;
};

QLabel* wrappedText(const QString& text, const QFont& font, QWidget* parent)
{
    QLabel* label = Theme::plainLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    Theme::makeSecondary(label);
    return label;
}

}

BrowsePage::BrowsePage(AppModel& model, WindowServices& services, QWidget* parent)
    : QWidget(parent), m_model(model), m_services(services), m_browser(model.browser())
{
    setObjectName(QStringLiteral("page.browse"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(14);
    column->addWidget(new PageHeader(QStringLiteral("YouTube"),
                                     QStringLiteral("Find a video and send it straight to your library."),
                                     this));

    // Closed: what opening costs, and the one button that opens.
    auto* inside = new QWidget;
    // The page scrolls to whichever control the keyboard reaches.
    m_closed = new PageScroll(inside, this);
    auto* insideColumn = new QVBoxLayout(inside);
    insideColumn->setContentsMargins(0, 0, 0, 0);
    auto* panel = new Panel(QStringLiteral("Browse YouTube inside Tavimora"), std::nullopt, inside);
    panel->content()->addWidget(wrappedText(
        QStringLiteral(
            "Find a video here and send it straight to the importer, instead of copying links between "
            "windows. You can search and browse; signing in is not offered, because Google refuses "
            "sign-in from a browser embedded in another app."),
        font(), panel));
    panel->content()->addWidget(wrappedText(
        QStringLiteral(
            "Opening it starts the web engine's processes for the page. Measured on a computer, YouTube "
            "took about 550 MB with a Short playing, and nearly all of it is given back when you close "
            "the browser or this window. Nothing is loaded until you press this."),
        Theme::calloutFont(), panel));
    // Why the browser would not open, as it says: shown only then.
    m_refused = wrappedText(QString(), font(), panel);
    m_refused->setObjectName(QStringLiteral("browser.refused"));
    m_refused->hide();
    panel->content()->addWidget(m_refused);
    auto* open = new QPushButton(QStringLiteral("Open the browser"), panel);
    open->setObjectName(QStringLiteral("browser.open"));
    open->setAccessibleName(QStringLiteral("Open the YouTube browser"));
    makeProminent(open);
    open->setMinimumHeight(open->sizeHint().height() + 8);
    panel->content()->addWidget(open, 0, Qt::AlignLeft);
    insideColumn->addWidget(panel);
    insideColumn->addStretch(1);
    column->addWidget(m_closed, 1);

    // Open: the toolbar over the web view's frame.
    m_open = new QWidget(this);
    auto* openColumn = new QVBoxLayout(m_open);
    openColumn->setContentsMargins(0, 0, 0, 0);
    openColumn->setSpacing(14);
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    m_home = new QToolButton(m_open);
    m_home->setObjectName(QStringLiteral("browser.home"));
    // The style inks it white on the crimson; the one-colour form keeps the symbol's own shape.
    m_home->setIcon(Theme::symbol(QStringLiteral("house"), m_home->palette(), QPalette::ButtonText));
    m_home->setToolTip(QStringLiteral("YouTube home"));
    m_home->setAccessibleName(QStringLiteral("Back to the YouTube home page"));
    makeProminent(m_home);
    toolbar->addWidget(m_home);
    m_back = new QToolButton(m_open);
    m_back->setObjectName(QStringLiteral("browser.back"));
    m_back->setIcon(Theme::symbol(QStringLiteral("chevron.left"), m_back->palette(), QPalette::ButtonText));
    m_back->setToolTip(QStringLiteral("Back"));
    m_back->setAccessibleName(QStringLiteral("Back"));
    makeProminent(m_back);
    toolbar->addWidget(m_back);
    m_status = new ElidedLabel(m_open);
    m_status->setObjectName(QStringLiteral("browser.status"));
    m_status->setFont(Theme::calloutFont());
    Theme::makeSecondary(m_status);
    toolbar->addWidget(m_status, 1);
    toolbar->addSpacing(12);
    m_use = new QPushButton(QStringLiteral("Use this video"), m_open);
    m_use->setObjectName(QStringLiteral("browser.use"));
    m_use->setAccessibleName(QStringLiteral("Import the video being shown"));
    makeProminent(m_use);
    toolbar->addWidget(m_use);
    m_close = new QPushButton(QStringLiteral("Close the browser"), m_open);
    m_close->setObjectName(QStringLiteral("browser.close"));
    m_close->setAccessibleName(QStringLiteral("Close the browser and free its memory"));
    makeProminent(m_close);
    toolbar->addWidget(m_close);
    openColumn->addLayout(toolbar);
    m_host = new ViewFrame(m_open);
    openColumn->addWidget(m_host, 1);
    column->addWidget(m_open, 1);

    connect(open, &QPushButton::clicked, this, [this] {
        if (m_browser)
            m_browser->open();
        refresh();
    });
    connect(m_home, &QToolButton::clicked, this, &BrowsePage::goHome);
    connect(m_back, &QToolButton::clicked, this, &BrowsePage::goBack);
    connect(m_use, &QPushButton::clicked, this, &BrowsePage::use);
    connect(m_close, &QPushButton::clicked, this, [this] {
        // The browser deletes its view; it must not be ours to delete when the page goes.
        releaseView();
        if (m_browser)
            m_browser->close(QStringLiteral("closed from its page"));
        refresh();
    });
    if (m_browser) {
        for (auto signal : {&YouTubeBrowser::isOpenChanged, &YouTubeBrowser::statusChanged,
                            &YouTubeBrowser::videoURLChanged, &YouTubeBrowser::canGoBackChanged})
            connect(m_browser.data(), signal, this, &BrowsePage::refresh);
    }
    connect(&m_model, &AppModel::linkChanged, this, &BrowsePage::refresh);
    refresh();
}

BrowsePage::~BrowsePage()
{
    // The page's widgets go after this; the browser's view must not go with them.
    releaseView();
}

void BrowsePage::refresh()
{
    const bool isOpen = m_browser && m_browser->isOpen();
    m_closed->setVisible(!isOpen);
    m_open->setVisible(isOpen);
    if (!isOpen) {
        const QString why = m_browser ? m_browser->status() : QString();
        m_refused->setText(why);
        m_refused->setAccessibleName(why);
        m_refused->setVisible(!why.isEmpty());
        releaseView();
        return;
    }
    m_back->setEnabled(m_browser->canGoBack());
    m_status->setText(m_browser->status());
    m_status->setAccessibleName(m_browser->status());
    m_status->setToolTip(Theme::plainToolTip(m_browser->status()));
    m_use->setEnabled(BrowseRules::useVideoEnabled(m_browser->videoURL(), m_model.link().phase));
    adoptView();
}

void BrowsePage::adoptView()
{
    QWebEngineView* view = m_browser ? m_browser->webView() : nullptr;
    if (!view || view->parentWidget() == m_host)
        return;
    if (m_view && m_view != view)
        releaseView();
    // Taken from whichever page held it before; moving it keeps its page, history and scroll place.
    view->setParent(m_host);
    m_host->layout()->addWidget(view);
    view->show();
    static_cast<ViewFrame*>(m_host)->coverCorners();
    m_view = view;
}

void BrowsePage::releaseView()
{
    if (!m_view)
        return;
    if (m_view->parentWidget() == m_host) {
        m_host->layout()->removeWidget(m_view);
        m_view->setParent(nullptr);
    }
    m_view = nullptr;
}

void BrowsePage::goHome()
{
    if (m_browser && m_browser->webView())
        m_browser->goHome();
}

void BrowsePage::goBack()
{
    if (m_browser && m_browser->webView() && m_browser->canGoBack())
        m_browser->goBack();
}

void BrowsePage::use()
{
    if (!m_browser || !m_browser->videoURL())
        return;
    const QString link = *m_browser->videoURL();
    if (m_services.log)
        m_services.log(QStringLiteral("action: use video ") + link);
    Q_EMIT useVideo(link);
}

}

#include "Shell/WelcomeSheet.h"

#include "Controls/ButtonStyles.h"
#include "Controls/SheetBody.h"
#include "Controls/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavimora {

namespace {

constexpr int kWidth = 560;
constexpr QSize kPictureFrame(kWidth, 220);

// The picture filled into its frame at the screen's own pixels: scaled once from the file to the frame's
// device pixels, again whenever the ratio changes (another screen), so it is never stretched soft.
class FramePicture : public QLabel
{
public:
    FramePicture(const QPixmap& source, QWidget* parent) : QLabel(parent), m_source(source)
    {
        // Narrower only beside the scroll bar of a body too high for its screen.
        setFixedHeight(kPictureFrame.height());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return kPictureFrame; }
    QSize minimumSizeHint() const override { return {0, kPictureFrame.height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (QSizeF(size()) * ratio).toSize();
        if (m_filled.size() != pixels || m_filled.devicePixelRatio() != ratio) {
            const QPixmap scaled =
                m_source.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            m_filled = scaled.copy((scaled.width() - pixels.width()) / 2,
                                   (scaled.height() - pixels.height()) / 2, pixels.width(), pixels.height());
            m_filled.setDevicePixelRatio(ratio);
        }
        QPainter painter(this);
        painter.drawPixmap(QPoint(), m_filled);
    }

private:
    QPixmap m_source;
    QPixmap m_filled;
};

}

WelcomeSheet::WelcomeSheet(const std::optional<QString>& picturePath, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("welcome"));
    setWindowTitle(QStringLiteral("Welcome to Tavimora"));
    setFixedWidth(kWidth);
    Theme::tint(this);
    // The sheet takes its content's height; on a lower screen the body scrolls and the buttons stay in
    // view below it.
    const auto [outer, body, column] = layOutSheet(this, QMargins(), 0);

    if (picturePath) {
        const QPixmap picture(*picturePath);
        if (!picture.isNull()) {
            auto* label = new FramePicture(picture, this);
            label->setObjectName(QStringLiteral("welcome.picture"));
            column->addWidget(label);
        }
    }

    auto* text = new QVBoxLayout;
    text->setContentsMargins(24, 24, 24, 0);
    text->setSpacing(12);
    QLabel* title = Theme::plainLabel(QStringLiteral("Welcome to Tavimora"), this);
    title->setFont(Theme::titleFont());
    text->addWidget(title);
    QLabel* promise =
        Theme::plainLabel(QStringLiteral("A living wallpaper should never cost you a game, a meeting, "
                                         "or your battery. Tavimora steps aside by itself:"),
                          this);
    promise->setWordWrap(true);
    text->addWidget(promise);

    auto* rules = new QVBoxLayout;
    rules->setSpacing(6);
    const struct
    {
        const char* text;
        const char* symbol;
    } ruleRows[] = {
        {"A fullscreen app pauses only the screen it is on.", "rectangle.inset.filled"},
        {"Power saver mode, locking and a sleeping display pause it everywhere.", "battery.25"},
        {"Every rule can keep running, pause, or stop and free memory.", "slider.horizontal.3"},
    };
    for (const auto& rule : ruleRows) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("welcome.rule.symbol"));
        // In the rules' own secondary colour: a system symbol is one colour, never the theme's artwork.
        icon->setPixmap(
            Theme::symbol(QString::fromLatin1(rule.symbol), Theme::secondaryText(palette())).pixmap(16, 16));
        QLabel* label = Theme::plainLabel(QString::fromLatin1(rule.text), this);
        label->setObjectName(QStringLiteral("welcome.rule"));
        label->setWordWrap(true);
        Theme::makeSecondary(label);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(label, 1);
        rules->addLayout(row);
    }
    text->addLayout(rules);
    QLabel* begin =
        Theme::plainLabel(QStringLiteral("Drop a picture or a clip anywhere in the window to begin."), this);
    begin->setWordWrap(true);
    text->addWidget(begin);

    column->addLayout(text);
    outer->addWidget(new SheetBody(body, this), 1);

    auto* buttons = new QHBoxLayout;
    // The column's spacing and the row's own 6 above it, the column's padding around it.
    buttons->setContentsMargins(24, 12 + 6, 24, 24);
    buttons->addStretch(1);
    auto* review = new QPushButton(QStringLiteral("Review the rules"), this);
    review->setObjectName(QStringLiteral("welcome.review"));
    review->setAutoDefault(false);
    auto* ok = new QPushButton(QStringLiteral("Got it"), this);
    ok->setObjectName(QStringLiteral("welcome.ok"));
    ok->setDefault(true);
    makeProminent(review);
    makeOrdinary(ok);
    buttons->addWidget(review);
    buttons->addWidget(ok);
    outer->addLayout(buttons);

    connect(review, &QPushButton::clicked, this, [this] {
        Q_EMIT done(true);
        accept();
    });
    connect(ok, &QPushButton::clicked, this, [this] {
        Q_EMIT done(false);
        accept();
    });
    ok->setFocus();
}

}

#include "CropTrimEditor.h"

#include "Controls/Picker.h"
#include "Controls/ButtonStyles.h"
#include "Controls/ItemTexts.h"
#include "Controls/SheetBody.h"
#include "Controls/Theme.h"
#include "Controls/WheelGuard.h"
#include "CropCanvas.h"
#include "Media/ImageWallpaper.h"
#include "Media/LibraryThumbnails.h"
#include "Media/MediaTools.h"
#include "Model/AppModel.h"
#include "PreviewPlayer.h"
#include "Scrubber.h"
#include "Shell/WindowServices.h"
#include "Surfaces/DisplayInfo.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace tavimora {

namespace {

constexpr int kLongestSide = 1600;
constexpr int kProbeLimitMs = 15000;

int toMs(double seconds)
{
    return static_cast<int>(std::llround(std::clamp(seconds, 0.0, 1e9) * 1000));
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    return Theme::plainLabel(text, parent);
}

// The widget's own font with digits of one width: a sentence stays in the page's type, not a typewriter's.
QFont digitsFont(const QWidget* widget)
{
    return Theme::equalDigits(widget->font());
}

}

// A screen's own pixels, as the screens page tells them, whatever the scale factor.
std::function<QSizeF(const QScreen*)> CropTrimEditor::screenSize = [](const QScreen* screen) {
    return screen ? QSizeF(DisplayInfo::read(screen).pixelSize) : QSizeF();
};

QImage CropTrimEditor::decodeStill(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = ImageWallpaper::storedSize(reader);
    if (size.isValid() && std::max(size.width(), size.height()) > kLongestSide) {
        // Decode straight to the smaller size where the format allows it; a transposing orientation swaps
        // the sides after scaling, which keeps the longer side within the limit either way.
        reader.setScaledSize(size.scaled(kLongestSide, kLongestSide, Qt::KeepAspectRatio));
    }
    QImage image = ImageWallpaper::readImage(reader);
    if (image.isNull())
        return {};
    if (std::max(image.width(), image.height()) > kLongestSide)
        image = image.scaled(kLongestSide, kLongestSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

CropTrimEditor::CropTrimEditor(const LibraryItem& item, AppModel& model, WindowServices& services, Done done,
                               QWidget* parent)
    : QDialog(parent), m_item(item), m_model(model), m_services(services), m_done(std::move(done))
{
    setObjectName(QStringLiteral("crop.editor"));
    setWindowTitle(CropTrimRules::title(item.kind));
    setWindowModality(Qt::WindowModal);
    Theme::tint(this);

    // The body scrolls where the screen is lower than the sheet; the buttons stay below it in view.
    const auto [outer, body, column] = layOutSheet(this, QMargins(22, 22, 22, 0), 14);

    auto* titleRow = new QHBoxLayout;
    auto* title = plainLabel(CropTrimRules::title(item.kind), this);
    QFont titleFont = Theme::title2Font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    auto* shapeLabel = plainLabel(QStringLiteral("Shape"), this);
    titleRow->addWidget(shapeLabel);
    m_shape = new Picker(this);
    ringFocus(m_shape);
    m_shape->setObjectName(QStringLiteral("crop.aspect"));
    m_shape->setAccessibleName(QStringLiteral("Shape"));
    m_shape->setFixedWidth(220);
    shapeLabel->setBuddy(m_shape);
    guardWheel(m_shape);
    // The screen the sheet opens on, over its parent window; followed once it shows.
    const QScreen* opensOn = parent ? parent->window()->screen() : QGuiApplication::primaryScreen();
    m_screenSize = screenSize && opensOn ? screenSize(opensOn) : QSizeF();
    for (CropGeometry::AspectPreset preset : CropGeometry::allAspectPresets())
        m_shape->addItem(CropGeometry::label(preset, m_screenSize), CropGeometry::toString(preset));
    // Only a change of shape refits: choosing the shape already chosen keeps a resized crop.
    connect(m_shape, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (const auto preset = CropGeometry::aspectPresetFromString(m_shape->itemData(index).toString()))
            chooseAspect(*preset);
    });
    titleRow->addWidget(m_shape);
    column->addLayout(titleRow);

    m_canvas = new CropCanvas(this);
    // The crop is chosen on the picture the desktop shows, flipped as it is flipped there.
    m_canvas->setMirror(m_item.mirrorHorizontal, m_item.mirrorVertical);
    connect(m_canvas, &CropCanvas::cropEdited, this, [this](const CropRect& crop) {
        takeCrop(crop);
        showCrop();
    });
    column->addWidget(m_canvas, 1);

    auto* cropRow = new QHBoxLayout;
    cropRow->setSpacing(16);
    m_cropText = plainLabel(QString(), this);
    m_cropText->setObjectName(QStringLiteral("crop.summary"));
    m_cropText->setFont(digitsFont(this));
    Theme::makeSecondary(m_cropText);
    cropRow->addWidget(m_cropText);
    cropRow->addStretch(1);
    auto* wholeFrame = new QPushButton(QStringLiteral("Whole frame"), this);
    wholeFrame->setObjectName(QStringLiteral("crop.whole"));
    wholeFrame->setAutoDefault(false);
    makeProminent(wholeFrame);
    connect(wholeFrame, &QPushButton::clicked, this, [this] {
        takeCrop(CropRect::wholeFrame());
        m_aspect = CropGeometry::AspectPreset::free;
        showCrop();
    });
    cropRow->addWidget(wholeFrame);
    column->addLayout(cropRow);

    if (item.kind == WallpaperKind::video) {
        auto* divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        column->addWidget(divider);
        m_trimSection = new QWidget(this);
        buildTrimSection(m_trimSection);
        column->addWidget(m_trimSection);
    }

    auto* sheetBody = new SheetBody(body, this);
    connect(sheetBody, &SheetBody::fitting, this, [this](const QSize& room) { holdCanvas(room); });
    outer->addWidget(sheetBody, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(22, 14, 22, 22);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("crop.cancel"));
    cancel->setAutoDefault(false);
    makeProminent(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    buttons->addWidget(cancel);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("crop.save"));
    save->setDefault(true);
    makeProminent(save);
    connect(save, &QPushButton::clicked, this, [this] { finish(edited()); });
    buttons->addWidget(save);
    outer->addLayout(buttons);

    setFixedWidth(780);
    takeCrop(item.crop.value_or(CropRect::wholeFrame()));
    m_path = m_model.resolvePath ? m_model.resolvePath(item) : QString();
    showCrop();
    showTrim();
    load();
}

CropTrimEditor::~CropTrimEditor()
{
    // The canvas must not paint a player that is on its way out.
    m_canvas->setPlayer(nullptr);
}

void CropTrimEditor::holdCanvas(const QSize& room)
{
    // What the sheet needs beside the canvas, with the canvas at its wish.
    const int others = sizeHint().height() - m_canvas->sizeHint().height();
    const int height =
        std::clamp(room.height() - others, CropCanvas::kLeast.height(), CropCanvas::kHeld.height());
    const int across = std::max(CropCanvas::kLeast.width(), room.width() - 60);
    const int width = std::min(CropCanvas::kHeld.width() * height / CropCanvas::kHeld.height(), across);
    m_canvas->setMinimumSize(width, height);
}

void CropTrimEditor::buildTrimSection(QWidget* section)
{
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto* loopRow = new QHBoxLayout;
    auto* loop = plainLabel(QStringLiteral("Loop"), section);
    loop->setFont(Theme::headlineFont());
    loopRow->addWidget(loop);
    m_loopText = plainLabel(QString(), section);
    m_loopText->setObjectName(QStringLiteral("trim.loop"));
    Theme::makeSecondary(m_loopText);
    loopRow->addWidget(m_loopText);
    loopRow->addStretch(1);
    m_wholeClip = new QPushButton(QStringLiteral("Whole clip"), section);
    m_wholeClip->setObjectName(QStringLiteral("trim.whole"));
    m_wholeClip->setAutoDefault(false);
    makeProminent(m_wholeClip);
    connect(m_wholeClip, &QPushButton::clicked, this, &CropTrimEditor::wholeClip);
    loopRow->addWidget(m_wholeClip);
    stack->addLayout(loopRow);

    auto row = [this, section, stack](const QString& label, const QString& id, bool endRow, QSlider*& slider,
                                      QLabel*& text) {
        auto* line = new QHBoxLayout;
        auto* name = plainLabel(label, section);
        name->setFixedWidth(110);
        line->addWidget(name);
        slider = new QSlider(Qt::Horizontal, section);
        slider->setObjectName(id);
        slider->setAccessibleName(label);
        ringFocus(slider);
        name->setBuddy(slider);
        guardWheel(slider);
        line->addWidget(slider, 1);
        text = plainLabel(QString(), section);
        text->setObjectName(id + QStringLiteral(".value"));
        text->setFixedWidth(70);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        text->setFont(digitsFont(section));
        line->addWidget(text);
        stack->addLayout(line);
        QSlider* s = slider;
        // Positions are set under a blocker, so these hear only the user.
        connect(s, &QSlider::valueChanged, this, [this, s, endRow](int ms) {
            moveSlider(endRow, ms / 1000.0);
            // Keys and clicks on the track end their edit at once; a drag ends on release.
            if (!s->isSliderDown())
                releaseSlider(endRow);
        });
        connect(s, &QSlider::sliderReleased, this, [this, endRow] { releaseSlider(endRow); });
    };
    row(QStringLiteral("Starts at"), QStringLiteral("trim.start"), false, m_startSlider, m_startText);
    row(QStringLiteral("Loops back at"), QStringLiteral("trim.end"), true, m_endSlider, m_endText);

    m_showing = plainLabel(QString(), section);
    m_showing->setObjectName(QStringLiteral("trim.showing"));
    m_showing->setFont(Theme::calloutFont());
    Theme::makeSecondary(m_showing);
    stack->addWidget(m_showing);
}

double CropTrimEditor::frameAspect() const
{
    return CropGeometry::frameAspect(m_frame.size(), m_item.width, m_item.height);
}

LibraryItem CropTrimEditor::edited() const
{
    // The item as stored now, not as it was when the editor opened: the application may have changed
    // other fields meanwhile (an upscale turned on, a flash warning, a finished loop), and only the crop
    // and the trim are the editor's to change.
    return CropTrimRules::edited(m_model.item(m_item.id).value_or(m_item), m_crop, m_trim);
}

void CropTrimEditor::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Placed over its window by now; moved to another screen, it follows.
    if (QWindow* handle = windowHandle())
        connect(handle, &QWindow::screenChanged, this, &CropTrimEditor::followScreen, Qt::UniqueConnection);
    followScreen();
}

void CropTrimEditor::followScreen()
{
    const QScreen* on = screen();
    const QSizeF size = screenSize && on ? screenSize(on) : QSizeF();
    if (size == m_screenSize)
        return;
    m_screenSize = size;
    const int index = m_shape->findData(CropGeometry::toString(CropGeometry::AspectPreset::screen));
    if (index >= 0)
        m_shape->setItemText(index, CropGeometry::label(CropGeometry::AspectPreset::screen, size));
    // A crop of this screen's shape takes the shape of the screen it is now on, narrowed from the one the
    // person drew; only choosing a shape fits it afresh.
    if (m_aspect == CropGeometry::AspectPreset::screen) {
        if (const auto ratio = CropGeometry::ratio(m_aspect, m_screenSize))
            m_crop = CropGeometry::narrowed(CropGeometry::relativeRatio(*ratio, frameAspect()), m_drawn);
        showCrop();
    }
}

void CropTrimEditor::reject()
{
    // Escape and the window's close button are Cancel.
    finish(std::nullopt);
}

void CropTrimEditor::finish(std::optional<LibraryItem> result)
{
    // The page closes the dialog from `done`; without a page it closes itself.
    if (m_done)
        m_done(std::move(result));
    else
        QDialog::reject();
}

void CropTrimEditor::load()
{
    QPointer<CropTrimEditor> self(this);
    const QString path = m_path;
    if (m_item.kind != WallpaperKind::video) {
        QThreadPool::globalInstance()->start([self, path] {
            const QImage still = decodeStill(path);
            QMetaObject::invokeMethod(
                qApp,
                [self, still] {
                    if (!self)
                        return;
                    self->takeFrame(still);
                    Q_EMIT self->loaded();
                },
                Qt::QueuedConnection);
        });
        return;
    }
    QThreadPool::globalInstance()->start([self, path] {
        const auto track = MediaTools::probeVideo(path, kProbeLimitMs);
        const double duration = track ? track->duration : 0;
        // The middle of the last frame: a seek there shows that frame even when the end is a little off.
        std::optional<double> lastFrame;
        if (track && track->pictureEnd > 0)
            lastFrame =
                std::max(track->pictureEnd - (track->frameRate > 0 ? 0.5 / track->frameRate : 0.02), 0.0);
        QMetaObject::invokeMethod(
            qApp,
            [self, duration, lastFrame] {
                if (self)
                    self->clipMeasured(duration, lastFrame);
            },
            Qt::QueuedConnection);
    });
}

void CropTrimEditor::clipMeasured(double duration, std::optional<double> lastFrame)
{
    m_lastFrame = lastFrame;
    m_trim = CropTrimRules::loaded(m_item, duration);
    showTrim();
    const double at = m_trim.start;
    if (std::isnan(at - m_loadedFrameAt) || std::abs(at - m_loadedFrameAt) > 0.01) {
        m_loadedFrameAt = at;
        QPointer<CropTrimEditor> self(this);
        LibraryThumbnails::videoFrame(
            m_path, at, 0, QSize(kLongestSide, kLongestSide),
            [self](std::optional<QImage> frame) {
                if (self)
                    self->firstFrame(frame.value_or(QImage()));
            },
            this);
        return;
    }
    firstFrame(m_frame);
}

void CropTrimEditor::firstFrame(const QImage& frame)
{
    takeFrame(frame);
    m_player = new PreviewPlayer(m_path, m_services);
    if (m_lastFrame)
        m_player->setLastFrame(*m_lastFrame);
    m_scrubber = new Scrubber(std::unique_ptr<SeekablePlayer>(m_player), this);
    m_canvas->setPlayer(m_player);
    m_scrubber->show(m_trim.start);
    Q_EMIT loaded();
}

void CropTrimEditor::takeFrame(const QImage& frame)
{
    const double before = frameAspect();
    m_frame = frame;
    m_canvas->setFrame(frame);
    // A shape chosen against the stored size or 16:9 is fitted again to the picture as it is.
    const auto ratio = CropGeometry::ratio(m_aspect, m_screenSize);
    if (ratio && std::abs(frameAspect() - before) > 1e-9)
        takeCrop(CropGeometry::fitted(CropGeometry::relativeRatio(*ratio, frameAspect()), m_crop));
    showCrop();
}

void CropTrimEditor::chooseAspect(CropGeometry::AspectPreset preset)
{
    m_aspect = preset;
    const auto ratio = CropGeometry::ratio(preset, m_screenSize);
    if (ratio)
        takeCrop(CropGeometry::fitted(CropGeometry::relativeRatio(*ratio, frameAspect()), m_crop));
    showCrop();
}

void CropTrimEditor::takeCrop(const CropRect& crop)
{
    m_crop = crop;
    m_drawn = crop;
}

void CropTrimEditor::moveSlider(bool endRow, double seconds)
{
    (endRow ? m_trim.end : m_trim.start) = seconds;
    m_showingEnd = endRow;
    if (m_scrubber)
        m_scrubber->show(seconds);
    showTrim();
}

void CropTrimEditor::releaseSlider(bool endRow)
{
    m_trim = endRow ? CropTrimRules::endReleased(m_trim) : CropTrimRules::startReleased(m_trim);
    showTrim();
}

void CropTrimEditor::wholeClip()
{
    m_trim = CropTrimRules::wholeClip(m_trim);
    m_showingEnd = false;
    if (m_scrubber)
        m_scrubber->show(0);
    showTrim();
}

void CropTrimEditor::showCrop()
{
    const auto ratio = CropGeometry::ratio(m_aspect, m_screenSize);
    m_canvas->setRatio(ratio ? std::optional<double>(CropGeometry::relativeRatio(*ratio, frameAspect()))
                             : std::nullopt);
    m_canvas->setCrop(m_crop);
    m_cropText->setText(CropTrimRules::cropText(m_crop, m_item.mirrorHorizontal, m_item.mirrorVertical));
    const QSignalBlocker blocker(m_shape);
    m_shape->setCurrentIndex(m_shape->findData(CropGeometry::toString(m_aspect)));
}

void CropTrimEditor::showTrim()
{
    if (!m_trimSection)
        return;
    const bool known = m_trim.duration > 0;
    m_trimSection->setEnabled(known);
    m_wholeClip->setEnabled(known);
    m_loopText->setText(CropTrimRules::loopText(m_trim.duration));
    const int top = toMs(std::max(m_trim.duration, 0.1));
    for (auto [slider, value] :
         {std::pair{m_startSlider, m_trim.start}, std::pair{m_endSlider, m_trim.end}}) {
        const QSignalBlocker blocker(slider);
        slider->setRange(0, top);
        slider->setSingleStep(std::max(1, top / 100));
        slider->setPageStep(std::max(1, top / 10));
        slider->setValue(toMs(value));
    }
    m_startText->setText(formatSeconds(m_trim.start));
    m_endText->setText(formatSeconds(m_trim.end));
    m_showing->setText(CropTrimRules::showingText(m_showingEnd, m_trim));
}

}

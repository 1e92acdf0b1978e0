#pragma once

#include "CropGeometry.h"
#include "CropTrimRules.h"
#include "Library/LibraryItem.h"

#include <QDialog>
#include <QImage>
#include <QSizeF>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QScreen;
class QSlider;
class QWidget;

namespace tavimora {

class AppModel;
class CropCanvas;
class PreviewPlayer;
class Scrubber;
struct WindowServices;

// The sheet in which the user crops a wallpaper and, for a video, trims its loop. It sends nothing
// itself: `done` gets the edited item on Save and nothing on Cancel, once per press; the page closes it.
// The picture loads in the background (a still decoded off the GUI thread, a clip's length and first
// frame from the media tools), and nothing that arrives after the dialog is gone reaches it.
class CropTrimEditor : public QDialog
{
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<LibraryItem>)>;

    CropTrimEditor(const LibraryItem& item, AppModel& model, WindowServices& services, Done done,
                   QWidget* parent = nullptr);
    ~CropTrimEditor() override;

    LibraryItem edited() const;

    CropRect crop() const { return m_crop; }
    CropGeometry::AspectPreset aspect() const { return m_aspect; }
    CropTrimRules::Trim trim() const { return m_trim; }
    bool showingEnd() const { return m_showingEnd; }
    QImage frame() const { return m_frame; }
    Scrubber* scrubber() const { return m_scrubber; }
    PreviewPlayer* previewPlayer() const { return m_player; }
    CropCanvas* canvas() const { return m_canvas; }
    double frameAspect() const;

    // A screen's size in pixels, as the screens page tells it, which the screen shape reads for the screen
    // the sheet is on; tests set their own.
    static std::function<QSizeF(const QScreen*)> screenSize;

    // A still for the editor: upright, its longer side at most 1600 pixels; null when unreadable.
    static QImage decodeStill(const QString& path);

Q_SIGNALS:
    // Loading has ended: the still is in, or the clip's preview exists (or could not be had).
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    // The screen shape follows the screen the sheet is on: its name in the list, and a crop of that shape.
    void followScreen();
    // The canvas's least size on a screen that leaves `room` inside the sheet's frame.
    void holdCanvas(const QSize& room);
    void buildTrimSection(QWidget* section);
    void load();
    void clipMeasured(double duration, std::optional<double> lastFrame);
    void firstFrame(const QImage& frame);
    void takeFrame(const QImage& frame);
    void chooseAspect(CropGeometry::AspectPreset preset);
    // The crop drawn or chosen: what a later move to another monitor starts from.
    void takeCrop(const CropRect& crop);
    void moveSlider(bool endRow, double seconds);
    void releaseSlider(bool endRow);
    void wholeClip();
    void showTrim();
    void showCrop();
    void finish(std::optional<LibraryItem> result);

    LibraryItem m_item;
    AppModel& m_model;
    WindowServices& m_services;
    Done m_done;
    QString m_path;

    QImage m_frame;
    CropRect m_crop;
    // The crop as the person last drew or chose it; a move to another monitor narrows it to that monitor's
    // shape, so a move and a move back give it back unchanged.
    CropRect m_drawn;
    CropGeometry::AspectPreset m_aspect = CropGeometry::AspectPreset::free;
    CropTrimRules::Trim m_trim;
    double m_loadedFrameAt = -1;
    Scrubber* m_scrubber = nullptr;
    PreviewPlayer* m_player = nullptr;
    // Where the preview shows the clip's last frame; none when not known.
    std::optional<double> m_lastFrame;
    // The size of the screen the sheet is on, which the screen shape reads; empty where none is known.
    QSizeF m_screenSize;
    bool m_showingEnd = false;

    QComboBox* m_shape = nullptr;
    CropCanvas* m_canvas = nullptr;
    QLabel* m_cropText = nullptr;
    QWidget* m_trimSection = nullptr;
    QLabel* m_loopText = nullptr;
    QPushButton* m_wholeClip = nullptr;
    QSlider* m_startSlider = nullptr;
    QSlider* m_endSlider = nullptr;
    QLabel* m_startText = nullptr;
    QLabel* m_endText = nullptr;
    QLabel* m_showing = nullptr;
};

}

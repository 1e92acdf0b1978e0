#pragma once

#include "Library/LibraryItem.h"

#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tavimora {

class AppModel;
class CommitSlider;
class Panel;
struct WindowServices;

// The wallpaper page's column of per-wallpaper settings: fit, mirroring, its own sharpening, crop and
// trim, the seamless loop of a video, the upscale of a picture, or the sandbox of a web page. It keeps
// nothing of its own: every control sends one action and shows what the model holds afterwards.
class Customisation : public QWidget
{
    Q_OBJECT
public:
    Customisation(AppModel& model, WindowServices& services, const QString& itemID,
                  std::function<void()> openEditor, QWidget* parent = nullptr);

    // The item as the model holds it, or a blank record of kind none once it is gone.
    LibraryItem item() const;

private:
    void build();
    void refresh();
    Panel* panel(const QString& title, QLabel** subtitle = nullptr);
    void sendWith(const std::function<void(LibraryItem&)>& change);

    AppModel& m_model;
    WindowServices& m_services;
    QString m_itemID;
    std::function<void()> m_openEditor;
    WallpaperKind m_builtFor = WallpaperKind::solid;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_content = nullptr;

    QCheckBox* m_network = nullptr;
    QLabel* m_networkNote = nullptr;
    QLabel* m_fitSubtitle = nullptr;
    QButtonGroup* m_fit = nullptr;
    QCheckBox* m_mirrorH = nullptr;
    QCheckBox* m_mirrorV = nullptr;
    QLabel* m_sharpenSubtitle = nullptr;
    QCheckBox* m_sharpenOwn = nullptr;
    CommitSlider* m_sharpness = nullptr;
    QLabel* m_cropSubtitle = nullptr;
    QPushButton* m_crop = nullptr;
    QPushButton* m_cropReset = nullptr;
    QCheckBox* m_pingPong = nullptr;
    QProgressBar* m_pingPongProgress = nullptr;
    QPushButton* m_pingPongCancel = nullptr;
    QPushButton* m_pingPongRebuild = nullptr;
    QLabel* m_pingPongNote = nullptr;
    QCheckBox* m_upscale = nullptr;
    QProgressBar* m_upscaleProgress = nullptr;
    QPushButton* m_upscaleCancel = nullptr;
    QPushButton* m_upscaleRebuild = nullptr;
    QLabel* m_upscaleNote = nullptr;
};

}

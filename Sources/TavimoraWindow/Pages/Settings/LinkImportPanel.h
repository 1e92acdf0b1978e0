#pragma once

#include "Controls/Panel.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace tavimora {

class AppModel;
struct WindowServices;

// The import by link: the resolution to fetch, the sound, whose sign-in the downloader may borrow, and
// whether yt-dlp keeps itself up to date, with which yt-dlp and which codecs are in play.
class LinkImportPanel : public Panel
{
    Q_OBJECT
public:
    LinkImportPanel(AppModel& model, WindowServices& services, QWidget* parent = nullptr);

private:
    void showModel();
    void showDownloader();

    AppModel& m_model;
    QComboBox* m_resolution;
    QCheckBox* m_audio;
    QComboBox* m_signIn;
    QLabel* m_signInNote;
    QCheckBox* m_autoUpdate;
    QLabel* m_downloader;
    QLabel* m_codecs;
};

}

/*
 * Builds the controls for importing a video by link and keeps them in step with AppModel. A user's
 * choice becomes an edit to a fresh copy of ImportSettings, which goes to AppActions, and the
 * controls are then filled again from the model. Two refreshes divide the work: one covers the
 * import section, the other the downloader switch and the notes on the downloader and the codecs.
 * The widgets are not a second store, so what the model reports wins over what was clicked.
 */
#include "LinkImportPanel.h"

#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Pages/Settings/SettingsRows.h"
#include "Pages/Settings/SettingsTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tavimora {

LinkImportPanel::LinkImportPanel(AppModel& model, WindowServices&, QWidget* parent)
    : Panel(QStringLiteral("Link import"),
            QStringLiteral(
                "Importing a video by link uses yt-dlp. Nothing is sent anywhere but to the site the link "
                "is on."),
            parent),
      m_model(model)
{
    // Each change replaces one field of the section as the model holds it now.
    const auto send = [this](const std::function<void(ImportSettings&)>& change) {
        // Without an actions object the change is dropped, and the refresh after this block puts
        // the control back to the stored value.
        if (AppActions* actions = m_model.actions()) {
            ImportSettings settings = m_model.importSettings();
            change(settings);
            actions->setImportSettings(settings);
        }
        showModel();
    };

    m_resolution =
        SettingsRows::choice(QStringLiteral("import.resolution"), QStringLiteral("Resolution"), 210, this);
    content()->addWidget(SettingsRows::choiceRow(QStringLiteral("Resolution"), m_resolution, this));
    // QComboBox emits activated for a user's choice and not for setCurrentIndex, so refilling the
    // box in showModel cannot send a setting back. The closure copies send, which is a local of
    // this constructor; the copy stays usable because it holds nothing but this.
    connect(m_resolution, &QComboBox::activated, this, [this, send](int index) {
        // The height is taken out before send runs, because send ends in showModel, which clears
        // this box and builds its entries again. If the row for 1440 is picked, the closure
        // carries 1440 even when that row has moved since.
        const qint64 height = m_resolution->itemData(index).toLongLong();
        send([height](ImportSettings& s) { s.preferredHeight = height; });
    });
    content()->addWidget(SettingsRows::caption(
        QString::fromUtf8("Above 1080p, YouTube serves VP9 and AV1 only — H.264 stops there — so the tallest "
                          "options depend on what this computer can decode."),
        this));

    m_audio = SettingsRows::toggle(QStringLiteral("import.audio"), QStringLiteral("Include sound"), this);
    content()->addWidget(m_audio);
    // A checkbox emits clicked for the user but not for setChecked, so showModel can set the tick
    // without starting another change.
    connect(m_audio, &QCheckBox::clicked, this,
            [send](bool on) { send([on](ImportSettings& s) { s.includeAudio = on; }); });
    content()->addWidget(SettingsRows::caption(
        QStringLiteral(
            "Off by default. A wallpaper is usually better silent, and sound means a bigger file and "
            "one more step that can fail. Turn the sound on for a wallpaper with the speaker button in "
            "the player bar."),
        this));
    content()->addWidget(SettingsRows::divider(this));

    m_signIn =
        SettingsRows::choice(QStringLiteral("import.signIn"), QStringLiteral("Signed-in videos"), 250, this);
    content()->addWidget(SettingsRows::choiceRow(QStringLiteral("Signed-in videos"), m_signIn, this));
    connect(m_signIn, &QComboBox::activated, this, [this, send](int index) {
        const QString value = m_signIn->itemData(index).toString();
        send([value](ImportSettings& s) { s.signInBrowser = value; });
    });
    m_signInNote = SettingsRows::caption(QString(), this);
    m_signInNote->setObjectName(QStringLiteral("import.signInNote"));
    content()->addWidget(m_signInNote);
    content()->addWidget(SettingsRows::divider(this));

    m_autoUpdate = SettingsRows::toggle(QStringLiteral("import.autoUpdate"),
                                        QStringLiteral("Keep the video downloader up to date"), this);
    content()->addWidget(m_autoUpdate);
    // This switch is no field of ImportSettings, so it goes past send to an action of its own. The
    // refresh afterwards sets the tick from the model again, which undoes the click if the change
    // was not taken.
    connect(m_autoUpdate, &QCheckBox::clicked, this, [this](bool on) {
        if (AppActions* actions = m_model.actions())
            actions->setAutoUpdateDownloader(on);
        showDownloader();
    });
    content()->addWidget(SettingsRows::caption(SettingsTexts::downloaderExplanation(), this));
    m_downloader = SettingsRows::caption(QString(), this);
    m_downloader->setObjectName(QStringLiteral("import.downloader"));
    content()->addWidget(m_downloader);
    m_codecs = SettingsRows::caption(QString(), this);
    m_codecs->setObjectName(QStringLiteral("import.codecs"));
    content()->addWidget(m_codecs);

    connect(&m_model, &AppModel::importSettingsChanged, this, &LinkImportPanel::showModel);
    // The braced list needs one pointer type, so a signal added here must have the same signature
    // as its neighbours.
    for (auto signal : {&AppModel::autoUpdateDownloaderChanged, &AppModel::downloaderVersionChanged,
                        &AppModel::downloaderIsUpdatedChanged, &AppModel::downloaderCopyChanged,
                        &AppModel::downloaderLastCheckChanged,
                        &AppModel::codecSupportChanged})
        connect(&m_model, signal, this, &LinkImportPanel::showDownloader);
    // The widget pointers have no initial value and both refreshes use them unchecked, so these
    // calls have to stay after the last control is built.
    showModel();
    showDownloader();
}

void LinkImportPanel::showModel()
{
    const ImportSettings settings = m_model.importSettings();
    {
        // The entries follow the stored values: a hand-written one is offered as it is.
        const QSignalBlocker blocker(m_resolution);
        m_resolution->clear();
        for (const SettingsTexts::HeightEntry& entry :
             SettingsTexts::resolutionEntries(settings.preferredHeight))
            m_resolution->addItem(entry.label, entry.height);
        // The first entry added to an empty box becomes current by itself, so the stored height
        // has to be selected once the entries are in.
        SettingsRows::select(m_resolution, settings.preferredHeight);
    }
    {
        const QSignalBlocker blocker(m_audio);
        m_audio->setChecked(settings.includeAudio);
    }
    {
        const QSignalBlocker blocker(m_signIn);
        m_signIn->clear();
        for (const SettingsTexts::SignInEntry& entry : SettingsTexts::signInEntries(settings.signInBrowser))
            m_signIn->addItem(entry.label, entry.value);
        SettingsRows::select(m_signIn, settings.signInBrowser);
    }
    // The note depends on the stored browser, not on the row shown, so it is right even if the
    // picker finds no match.
    m_signInNote->setText(SettingsTexts::signInNote(settings.signInBrowser));
}

void LinkImportPanel::showDownloader()
{
    {
        const QSignalBlocker blocker(m_autoUpdate);
        m_autoUpdate->setChecked(m_model.autoUpdateDownloader());
    }
    m_downloader->setText(SettingsTexts::downloaderNote(
        m_model.downloaderVersion(), m_model.downloaderCopy(), m_model.downloaderLastCheck()));
    m_codecs->setText(SettingsTexts::codecNote(m_model.codecSupport()));
}

}

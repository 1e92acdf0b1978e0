#pragma once

#include "CropTrimEditor.h"
#include "Library/LibraryItem.h"

#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QScrollArea;

namespace tavimora {

class AppModel;
class Badge;
class ItemPreview;
class CropTrimEditor;
class Customisation;
struct WindowServices;

// One library item on its own: its picture with badges, its title to rename, Apply, Show in Files, the
// page it came from and removal; its facts; a warning when it was seen to flash; and beside it (below it
// when the window is narrow) the customisation column, from which the crop and trim editor opens.
// It writes nothing itself: every change is one action, and what it shows comes back from the model.
class WallpaperPage : public QWidget
{
    Q_OBJECT
public:
    // Below this width of the columns the customisation column goes under the overview.
    static constexpr int kSideBySideWidth = 680;

    WallpaperPage(AppModel& model, WindowServices& services, const QString& itemID,
                  std::function<void()> back, QWidget* parent = nullptr);
    ~WallpaperPage() override;

    bool sideBySide() const { return m_sideBySide; }
    CropTrimEditor* editor() const { return m_editor; }
    ItemPreview* picture() const { return m_picture; }
    QMessageBox* removeConfirmation() const { return m_confirm; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void refresh();
    void saveTitle();
    void openEditor();
    void editorDone(std::optional<LibraryItem> result);
    void confirmRemove();
    void arrange();

    AppModel& m_model;
    WindowServices& m_services;
    QString m_itemID;
    std::function<void()> m_back;
    QString m_shownTitle;
    bool m_sideBySide = true;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_body = nullptr;
    QBoxLayout* m_columns = nullptr;
    QWidget* m_overview = nullptr;
    Customisation* m_customisation = nullptr;
    ItemPreview* m_picture = nullptr;
    QWidget* m_badges = nullptr;
    Badge* m_kindBadge = nullptr;
    Badge* m_onScreenBadge = nullptr;
    Badge* m_missingBadge = nullptr;
    QLineEdit* m_title = nullptr;
    QLabel* m_summary = nullptr;
    QWidget* m_actions = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_source = nullptr;
    QWidget* m_flash = nullptr;
    QLabel* m_flashNote = nullptr;
    QGridLayout* m_info = nullptr;
    // The facts' labels in order, and their value rows.
    QStringList m_factLabels;
    QList<QLabel*> m_facts;
    QPointer<CropTrimEditor> m_editor;
    QPointer<QMessageBox> m_confirm;
};

}

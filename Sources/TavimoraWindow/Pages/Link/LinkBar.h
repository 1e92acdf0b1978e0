#pragma once

#include "Model/AppModel.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tavimora {

// The library page's panel for importing a video by its link: it starts the import and then only mirrors
// the import's state from the model.
class LinkBar : public QWidget
{
    Q_OBJECT
public:
    explicit LinkBar(AppModel& model, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }

private:
    void fetch();
    void showModel();

    AppModel& m_model;
    QLineEdit* m_field = nullptr;
    QPushButton* m_fetch = nullptr;
    QPushButton* m_cancel = nullptr;
    QWidget* m_progressBlock = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_bytes = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_note = nullptr;
    AppModel::LinkImport::Phase m_lastPhase;
    bool m_busy = false;
    // Whether the keys were in the bar when the fetch started, and where Qt put them then.
    bool m_keysWereHere = false;
    QPointer<QWidget> m_parkedOn;
};

}

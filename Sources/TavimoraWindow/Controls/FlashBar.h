#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tavimora {

class AppModel;

// The warning strip above the player bar for a wallpaper caught flashing too fast. It is hidden, and so
// takes no room, unless the model holds a warning the user has not dismissed; its divider goes with it.
class FlashBar : public QWidget
{
    Q_OBJECT
public:
    explicit FlashBar(AppModel& model, QWidget* parent = nullptr);

    static const QString kStillPlayingText;
    static const QString kStoppedText;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    AppModel& m_model;
    QWidget* m_row = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_playAnyway = nullptr;
    QPushButton* m_dismiss = nullptr;
};

}

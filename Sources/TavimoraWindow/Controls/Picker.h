#pragma once

#include <QComboBox>

class QStyleOptionComboBox;

namespace tavimora {

// A pop-up whose closed text is never cut mid-letter: where the chosen row's text is wider than the room
// the pop-up gives it, it ends in "…", and its tooltip gives it whole. Every pop-up of the window is one.
class Picker : public QComboBox
{
    Q_OBJECT
public:
    explicit Picker(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The style's option for the closed pop-up, its text as it is to be drawn.
    QStyleOptionComboBox closedOption() const;
    // The whole text the closed pop-up stands for: the chosen row's, or the placeholder.
    QString wholeText() const;
};

}

#pragma once

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace tavimora {

// A titled card: the title (and a subtitle when given) over the content, on a rounded background.
class Panel : public QFrame
{
    Q_OBJECT
public:
    Panel(const QString& title, const std::optional<QString>& subtitle, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    // Null when the panel has no subtitle.
    QLabel* subtitleLabel() const { return m_subtitle; }
    // The content's parts, one under the other, 12 apart.
    QVBoxLayout* content() const { return m_content; }

    QSize minimumSizeHint() const override;

    // The panels' ground: a rounded area of radius 10 in a shade of the window's own colour, for other
    // widgets that stand on the same ground.
    static void paintShade(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_subtitle = nullptr;
    QVBoxLayout* m_content;
};

}

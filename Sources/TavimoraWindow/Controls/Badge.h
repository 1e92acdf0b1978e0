/*
 * A fixed-size label that keeps its text and colour and repaints itself when a setter changes
 * either one.
 */
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace tavimora {

// A small capsule label: bold white text on the colour.
class Badge : public QWidget
{
    Q_OBJECT
public:
    Badge(const QString& text, const QColor& colour, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    const QColor& colour() const { return m_colour; }
    void setText(const QString& text);
    void setColour(const QColor& colour);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The widget's own font made bold at 9 points, so the family can still come from the parent.
    QFont badgeFont() const;

    QString m_text;
    QColor m_colour;
};

}

#pragma once

#include <QLabel>

namespace tavimora {

// A one-line plain-text label that ends in an ellipsis when its text is wider than its room; `text()`
// stays whole, for the accessible name and the tooltip.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}

#pragma once

#include <QLabel>

namespace tavimora {

// Plain, read-only text the user can select and copy: a Tab stop, ringed while it holds the keys, since
// its caret alone hardly shows where they went; its contents margins keep the text clear of the ring.
// Copy (its keys, the window's Edit menu, its own menu) puts the value behind the selection on the
// clipboard, which for a shortened text is more than it shows, and so does a selection, however it was
// made, in the selection the middle button pastes.
class SelectableLabel : public QLabel
{
    Q_OBJECT
public:
    explicit SelectableLabel(QWidget* parent = nullptr);

    // The selection's characters in the shown text: [start, end), both -1 when nothing is selected.
    std::pair<int, int> selectionRange() const;

public Q_SLOTS:
    void copy();
    void selectAll();

protected:
    // The value behind characters [start, end) of the shown text; the shown characters themselves here.
    virtual QString valueBehind(int start, int end) const;

    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString selectedValue() const;
    void offerSelection();
};

}

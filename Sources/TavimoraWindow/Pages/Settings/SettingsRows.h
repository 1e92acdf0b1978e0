#pragma once

#include <QString>
#include <QVariant>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace tavimora::SettingsRows {

// An explanation under a control: caption font, secondary colour, wrapped to its full height.
QLabel* caption(const QString& text, QWidget* parent);
// A path or other outside text the user may select and copy.
QLabel* selectablePath(const QString& text, QWidget* parent);
QFrame* divider(QWidget* parent);
// A pop-up choice with its identifier; its own label is the row's text, kept for assistive technology.
QComboBox* choice(const QString& id, const QString& label, int width, QWidget* parent);
// The row: the label, taking the room the choice leaves and wrapping in it, and the choice.
QWidget* choiceRow(const QString& label, QComboBox* choice, QWidget* parent);
// `lead` with `control` beside it, 16 apart; where the row is narrower than `leadWidth` beside the
// control, the control goes under the lead, so neither is cut.
QWidget* sideBySide(QWidget* lead, QWidget* control, int leadWidth, QWidget* parent);
QCheckBox* toggle(const QString& id, const QString& label, QWidget* parent);
QPushButton* button(const QString& id, const QString& text, bool prominent, QWidget* parent);
// Selects the entry standing for `value`; none when no entry does.
void select(QComboBox* choice, const QVariant& value);

}

#pragma once

#include "Model/AppModel.h"

#include <QAbstractButton>
#include <QDialog>

#include <optional>

class QCheckBox;
class QPushButton;
class QScrollArea;

namespace tavimora {

// One offered resolution: a whole-row button, highlighted while it is the chosen one.
class PickerRowButton : public QAbstractButton
{
    Q_OBJECT
public:
    PickerRowButton(const AppModel::PickerRow& row, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected = false;
};

// The question which resolution of a linked video to download. The host shows it while the model holds
// a picker; its own choice and toggle reach the model only with Download, and Cancel or Escape answer
// with no height. Its body scrolls on a screen too low for it, the buttons staying in view; before that
// the list of rows gives way, down to its least height.
class ResolutionSheet : public QDialog
{
    Q_OBJECT
public:
    ResolutionSheet(AppModel& model, const AppModel::Picker& picker, QWidget* parent = nullptr);

    std::optional<qint64> selected() const { return m_selected; }

Q_SIGNALS:
    // The application has the answer; whoever shows the sheet may now close it.
    void answered();

private:
    void select(std::optional<qint64> height);
    void download();
    void cancel();
    // The list's height on a screen that leaves `room` inside the sheet's frame.
    void fitList(const QSize& room);
    // Scrolls the list to the chosen row.
    void showChosenRow();

    AppModel& m_model;
    AppModel::Picker m_picker;
    std::optional<qint64> m_selected;
    QList<PickerRowButton*> m_rows;
    QScrollArea* m_list = nullptr;
    // The rows' whole height, within the list's bounds.
    int m_listHeight = 0;
    QCheckBox* m_remember = nullptr;
    QPushButton* m_download = nullptr;
};

}

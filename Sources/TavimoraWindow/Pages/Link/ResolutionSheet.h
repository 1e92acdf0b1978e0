#pragma once

#include "Model/AppModel.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class QCheckBox;
class QPushButton;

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
// with no height.
class ResolutionSheet : public QWidget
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

    AppModel& m_model;
    AppModel::Picker m_picker;
    std::optional<qint64> m_selected;
    QList<PickerRowButton*> m_rows;
    QCheckBox* m_remember = nullptr;
    QPushButton* m_download = nullptr;
};

}

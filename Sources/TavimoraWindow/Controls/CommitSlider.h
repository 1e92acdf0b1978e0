#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QSlider;
class QTimer;

namespace tavimora {

struct WindowServices;

// The labelled slider row of a numeric setting. While the hand moves only the row changes; it hands one
// value to its owner when the hand stops: at once on release (of the handle, or of a click on the track),
// or 0.4 s after the last move, rounded to two decimals. Otherwise it shows the owner's value as given, even
// one outside its range: the slider's own clamping is never committed.
class CommitSlider : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWaitMs = 400;

    struct Range
    {
        double lower = 0;
        double upper = 1;
        // The grid the owner stores values on: one arrow key moves one step of it.
        double step = 0.01;
    };

    CommitSlider(const QString& label, Range range, std::function<QString(double)> format, const QString& id,
                 std::function<void(double)> commit, WindowServices& services, QWidget* parent = nullptr);

    // The owner's value, read from the model; shown while nothing is pending.
    void setValue(double value);
    double value() const { return m_value; }
    // The value under the hand while it waits to be committed.
    std::optional<double> live() const { return m_live; }
    double shownValue() const { return m_live.value_or(m_value); }
    QString valueText() const;

    QSlider* slider() const { return m_slider; }
    // The label's column is 190 points wide; narrow panels take less.
    void setLabelWidth(int width);
    // Puts the value text on a line of its own under the slider, at its trailing edge, so that a narrow
    // row keeps the slider's width whatever the text says.
    void setValueBelow(bool below);

    // Halves away from zero.
    static double rounded(double value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void moved(int position);
    void commitLive();
    void show();
    // Shows a value text, widening the value's column when the text needs more room.
    void fitText(const QString& text);
    int toPosition(double value) const;
    double fromPosition(int position) const;

    Range m_range;
    int m_positions = 1000;
    std::function<QString(double)> m_format;
    std::function<void(double)> m_commit;
    double m_value = 0;
    std::optional<double> m_live;
    QLabel* m_label = nullptr;
    QSlider* m_slider = nullptr;
    QGridLayout* m_row = nullptr;
    QLabel* m_text = nullptr;
    bool m_valueBelow = false;
    QTimer* m_wait = nullptr;
};

}

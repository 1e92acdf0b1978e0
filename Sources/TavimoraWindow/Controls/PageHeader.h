#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tavimora {

// A page's header row: the title over its subtitle at the left, the page's own controls at the right.
class PageHeader : public QWidget
{
    Q_OBJECT
public:
    PageHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    // Where the page puts its controls, laid out left to right at the header's right end.
    QHBoxLayout* trailing() const { return m_trailing; }

protected:
    bool event(QEvent* event) override;

private:
    // Lowers the title or the controls so that the title's first line and the controls' text stand on
    // one baseline.
    void alignBaselines();

    QVBoxLayout* m_column;
    QLabel* m_title;
    QLabel* m_subtitle;
    QHBoxLayout* m_trailing;
};

}

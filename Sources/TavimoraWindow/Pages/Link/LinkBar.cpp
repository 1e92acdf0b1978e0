/*
 * Takes a pasted video link, asks the application to import it, and shows how that import goes. A
 * click on Fetch or Return in the field runs fetch(), which hands the text to the model's actions
 * and sets no control itself. The model's linkChanged signal leads back to showModel(), which
 * redraws the controls from the model's link state. Besides the typed text, the bar remembers the
 * last phase, whether it was busy, and where the focus was, so that it can tell a change of phase
 * from a repeated signal.
 */
#include "Pages/Link/LinkBar.h"

#include "Controls/ButtonStyles.h"
#include "Controls/ElidedLabel.h"
#include "Model/AppActions.h"
#include "Pages/Link/LinkRules.h"
#include "Controls/Theme.h"
#include "Pages/PageParts.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavimora {

using Phase = AppModel::LinkImport::Phase;

// The last phase and the busy flag start from the model's present state. A bar built during a
// running import therefore does not take that import for a new one, and does not claim the focus
// when it ends.
LinkBar::LinkBar(AppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_lastPhase(model.link().phase),
      m_busy(LinkRules::isBusy(model.link().phase))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const PageParts::Panel panel = PageParts::panel(
        QStringLiteral("Import from a link"),
        QStringLiteral("Paste a video link. Tavimora fetches it and copies it into your library, the same as "
                       "any other import."));
    outer->addWidget(panel.frame);

    auto* entry = new QHBoxLayout;
    entry->setSpacing(8);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("link.url"));
    m_field->setAccessibleName(QStringLiteral("Video link"));
    m_field->setPlaceholderText(QStringLiteral("https://\u2026"));
    m_fetch = new QPushButton(QStringLiteral("Fetch"));
    m_fetch->setObjectName(QStringLiteral("link.fetch"));
    m_fetch->setAccessibleName(QStringLiteral("Fetch the video at this link"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    m_cancel->setObjectName(QStringLiteral("link.cancel"));
    m_cancel->setAccessibleName(QStringLiteral("Cancel"));
    makeProminent(m_fetch);
    makeOrdinary(m_cancel);
    entry->addWidget(m_field, 1);
    entry->addWidget(m_fetch);
    entry->addWidget(m_cancel);
    panel.content->addLayout(entry);

    m_progressBlock = new QWidget;
    auto* block = new QVBoxLayout(m_progressBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(6);
    auto* statusRow = new QHBoxLayout;
    m_status = new ElidedLabel;
    m_status->setObjectName(QStringLiteral("link.status"));
    QFont semibold = m_status->font();
    semibold.setWeight(QFont::DemiBold);
    m_status->setFont(semibold);
    // One line, ending in an ellipsis rather than widening the page.
    m_bytes = PageParts::secondaryLabel(QString());
    m_bytes->setObjectName(QStringLiteral("link.bytes"));
    m_bytes->setWordWrap(false);
    m_bytes->setFont(Theme::equalDigits(Theme::calloutFont()));
    statusRow->addWidget(m_status, 1);
    statusRow->addSpacing(12);
    statusRow->addWidget(m_bytes);
    block->addLayout(statusRow);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("link.progress"));
    m_progress->setAccessibleName(QStringLiteral("Import progress"));
    m_progress->setTextVisible(false);
    block->addWidget(m_progress);
    panel.content->addWidget(m_progressBlock);

    m_note = PageParts::secondaryLabel(QString());
    m_note->setObjectName(QStringLiteral("link.note"));
    m_note->setFont(Theme::calloutFont());
    panel.content->addWidget(m_note);

    // textChanged also fires when the code clears the field, so Fetch is disabled after a finished
    // import too; textEdited would report typing only.
    connect(m_field, &QLineEdit::textChanged, this,
            [this] { m_fetch->setEnabled(LinkRules::fetchAllowed(m_field->text())); });
    connect(m_field, &QLineEdit::returnPressed, this, &LinkBar::fetch);
    connect(m_fetch, &QPushButton::clicked, this, &LinkBar::fetch);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (AppActions* actions = m_model.actions())
            actions->cancelLink();
    });
    connect(&m_model, &AppModel::linkChanged, this, [this] {
        const Phase phase = m_model.link().phase;
        // Only the step into added clears the field. Another signal in the same phase leaves a
        // link typed meanwhile alone, and a failed import keeps its link for another try.
        if (phase != m_lastPhase && phase == Phase::added)
            m_field->clear();
        m_lastPhase = phase;
        showModel();
    });
    // The state the model already holds brings no signal, so it is shown once here.
    showModel();
}

void LinkBar::fetch()
{
    // Return in the field does not go through the Fetch button, so the button's conditions are
    // checked again here.
    if (LinkRules::isBusy(m_model.link().phase) || !LinkRules::fetchAllowed(m_field->text()))
        return;
    if (AppActions* actions = m_model.actions())
        actions->importLink(m_field->text());
}

void LinkBar::showModel()
{
    const AppModel::LinkImport& link = m_model.link();
    const bool busy = LinkRules::isBusy(link.phase);
    // Read before the field is disabled and Fetch hidden below, since both can move the focus.
    QWidget* focused = QApplication::focusWidget();
    // Noted only on the step from not busy to busy. A later step such as looking to fetching keeps
    // the first answer, because by then the focus has already been moved.
    if (busy && !m_busy)
        m_keysWereHere = focused && isAncestorOf(focused);
    // The field is disabled while a fetch runs, and Qt hands its focus on down the chain. When the fetch
    // ends the keys come back to the field, unless the person has put them somewhere else meanwhile.
    const bool giveBack =
        !busy && m_busy && m_keysWereHere && (!focused || focused == m_parkedOn || isAncestorOf(focused));
    // The field is enabled before it is given the focus, because Qt ignores setFocus() on a
    // disabled widget.
    m_field->setEnabled(!busy);
    if (giveBack)
        m_field->setFocus(Qt::OtherFocusReason);
    m_fetch->setVisible(!busy);
    m_fetch->setEnabled(LinkRules::fetchAllowed(m_field->text()));
    m_cancel->setVisible(busy);
    // Read after the changes above, so this is the widget Qt chose, which may lie outside the bar.
    // If the focus is still there at the end, nobody has moved it.
    if (busy && !m_busy)
        m_parkedOn = QApplication::focusWidget();
    if (!busy) {
        m_keysWereHere = false;
        m_parkedOn = nullptr;
    }
    m_busy = busy;

    // The block stays for added and failed as well, so the closing status can be read.
    m_progressBlock->setVisible(link.phase != Phase::idle);
    m_status->setText(link.status);
    m_status->setToolTip(Theme::plainToolTip(link.status));
    m_bytes->setVisible(LinkRules::showsBytes(link));
    m_bytes->setText(LinkRules::bytes(link.downloaded, link.total));
    const LinkRules::Progress progress = LinkRules::progress(link);
    m_progress->setVisible(progress.kind != LinkRules::ProgressKind::none);
    // Equal bounds of 0 make Qt draw a bar that moves without showing an amount.
    if (progress.kind == LinkRules::ProgressKind::indeterminate) {
        m_progress->setRange(0, 0);
    } else {
        // The value is shown in thousandths: 0.5 becomes 500. The kind none also passes here with
        // 0, while the bar is hidden.
        m_progress->setRange(0, 1000);
        m_progress->setValue(int(progress.value * 1000));
    }

    m_note->setVisible(link.note.has_value());
    m_note->setText(link.note.value_or(QString()));
    QPalette palette = m_note->palette();
    if (link.phase == Phase::failed) {
        palette.setColor(QPalette::WindowText, PageParts::crimson());
        m_note->setForegroundRole(QPalette::WindowText);
    } else {
        // WindowText may still be crimson from an earlier failure; drawing with the other role
        // keeps that colour out of sight.
        m_note->setForegroundRole(QPalette::PlaceholderText);
    }
    m_note->setPalette(palette);
}

}

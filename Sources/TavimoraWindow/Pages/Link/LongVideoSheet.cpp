/*
 * Asks whether a long video is to be fetched and passes the answer to the model's actions. Both
 * buttons and Escape end in answer(), which reports answered() once the answer is handed over. The
 * sheet does not close itself; that is left to whoever listens to the signal.
 */
#include "Pages/Link/LongVideoSheet.h"

#include "Controls/ButtonStyles.h"
#include "Model/AppActions.h"
#include "Pages/Link/LinkRules.h"
#include "Pages/PageParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace tavimora {

LongVideoSheet::LongVideoSheet(AppModel& model, const AppModel::LongVideo& long_, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    QLabel* title = PageParts::plainLabel(QStringLiteral("This is a long video"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    column->addWidget(title);
    QLabel* message = PageParts::plainLabel(LinkRules::longVideoMessage(long_));
    message->setObjectName(QStringLiteral("long.message"));
    message->setWordWrap(true);
    column->addWidget(message);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("long.cancel"));
    auto* fetch = new QPushButton(QStringLiteral("Fetch anyway"));
    fetch->setObjectName(QStringLiteral("long.fetch"));
    for (QPushButton* button : {cancel, fetch}) {
        // Inside a dialog Qt makes push buttons auto-default unless told otherwise, and Return
        // could then press one.
        button->setAutoDefault(false);
        button->setDefault(false);
        makeProminent(button);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { answer(false); });
    connect(fetch, &QPushButton::clicked, this, [this] { answer(true); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, [this] { answer(false); });
    // Escape counts as Cancel only while the focus is within this sheet.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
}

void LongVideoSheet::answer(bool go)
{
    // Without actions nobody receives the answer, so answered() is not emitted and the sheet stays
    // open for another try.
    if (AppActions* actions = m_model.actions()) {
        actions->confirmLongVideo(go);
        Q_EMIT answered();
    }
}

}

#pragma once

class QAbstractButton;

namespace tavimora {

// The bordered, filled look of a page's main action: crimson with white text.
void makeProminent(QAbstractButton* button);

}

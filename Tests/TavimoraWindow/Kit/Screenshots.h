#pragma once

#include <QString>

class QWidget;

namespace tavimora::test {

// Keeps a picture of `widget` when the running test has failed by now, to look at afterwards: as
// "<name>.png" in a folder of this test process's own under the temporary folder, named in the test's
// output. A test that has not failed writes nothing.
void saveGrabOnFailure(QWidget& widget, const QString& name);

}

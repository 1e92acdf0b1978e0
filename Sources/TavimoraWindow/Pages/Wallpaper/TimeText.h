#pragma once

#include <QString>

namespace tavimora::TimeText {

// Seconds as the editor and the crop summary write them: "2.5 s" below a minute, "1:05.0" from one on,
// "end" for a value that is not finite.
QString seconds(double value);

}

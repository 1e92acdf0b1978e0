#pragma once

#include <QString>

#include <functional>

namespace tavimora::DesktopOpener {

// How long the opener may take to say that nothing opens the target. One still running after this has
// found a program, which it may wait for until the user closes it.
constexpr int kAnswerLimitMs = 10000;

// Opens an absolute file or folder path, or a web address, with the desktop's opener (xdg-open, else the
// toolkit's launcher). Returns at once; `done` runs later on the calling thread, once: false when nothing
// here opens the target (the opener is missing, could not start or ended with a failure), true otherwise.
void open(const QString& target, std::function<void(bool opened)> done, int answerLimitMs = kAnswerLimitMs);

}

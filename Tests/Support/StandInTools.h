#pragma once

#include <QByteArray>

namespace tavimora::test {

// A stand-in tool's script body (after "#!/bin/sh") that takes nine tenths of its address-space cap
// (reserved, never touched, so it costs no memory), holds it a moment and then sends itself `signalName`
// ("SIGSEGV"): a tool that ran into its cap.
QByteArray nearItsCapThen(const char* signalName);

}

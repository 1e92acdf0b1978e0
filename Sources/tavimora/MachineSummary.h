#pragma once

#include <QString>

#include <optional>

// Describes the application and the computer for the log header and the diagnostics summary.
namespace tavimora::MachineSummary {

// The version CMake gives the build, else "unknown", followed by " (" + build number + ")": "2.1 (214)".
QString appVersion();
// The line of appVersion() from its parts; an empty build number is left out.
QString describeVersion(const QString& version, const QString& build);

// "<system's pretty name>   <machine model or "unknown machine">, <architecture>, <N> cores, <memory>",
// for example "Debian GNU/Linux 12 (bookworm)   ThinkPad T14, x86_64, 8 cores, 16 GB".
QString system();

// The line of system() from its parts.
QString describeSystem(const QString& systemName, const std::optional<QString>& model,
                       const QString& architecture, qint64 cores, qint64 memoryBytes);

// A memory size in binary units: "16 GB", "15.61 GB", "512 MB".
QString formatMemory(qint64 bytes);

}

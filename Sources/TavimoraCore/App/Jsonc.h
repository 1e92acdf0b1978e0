#pragma once

#include <QString>

// The settings file may hold comments and trailing commas, which hand editors like to leave behind.
namespace tavimora::Jsonc {

// Removes // and /* */ comments and any comma that only stands before a closing brace or bracket,
// outside JSON strings. Never fails and does not check the JSON.
QString strip(const QString& text);

}

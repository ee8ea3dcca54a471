#pragma once

#include <QString>

// A name that stays inside the directory it is joined to: the server's upload folders and
// installers, and the packages and programs an agent unpacks. Empty, ".", anything holding
// "..", a slash, a backslash or NUL is refused.
bool isSafeFileName(const QString &name);

// The help page's place, for the help command and for tests.
#pragma once

#include <QString>

// The help page that belongs to a program whose executable lies in
// programDir: in the build tree beside it (resources/help/index.html), or in
// the shared data of an installed program (../share/kovlan/help/index.html).
// The canonical path of the first that exists, "" when neither does.
QString PlatformHelpPageFor(const QString& programDir);

// The help page of this running program, found from its own executable.
QString PlatformHelpPagePath();

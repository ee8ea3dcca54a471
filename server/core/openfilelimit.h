#pragma once

// Raises the process's soft limit of open files to its hard limit: each connection costs a
// descriptor, and the usual soft limit of 1,024 is reached long before the machine's.
// Returns the limit now in force: 0 when there is none, -1 when it cannot be read.
long long raiseOpenFileLimit();

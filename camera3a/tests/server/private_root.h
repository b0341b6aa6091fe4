// A private view of the file system for tests of programs that use fixed absolute paths
// ("/etc/vadazed/du3v.conf", "/sqlite_stmt_journals/..."): the calling process moves into
// its own mount namespace with a root built from the real one, where /etc is an overlay and
// /sqlite_stmt_journals a fresh folder. Nothing outside the namespace changes; children
// inherit the view.
#ifndef CAMERA3A_TESTS_PRIVATE_ROOT_H
#define CAMERA3A_TESTS_PRIVATE_ROOT_H

#include <string>

// Must run while the process has a single thread. Returns "" or the reason it failed.
std::string enter_private_root();

#endif

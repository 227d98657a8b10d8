#pragma once

#include <string>

// The root path and the IO path, and what game paths resolve to under them.
// The two settings are process-wide and unlocked: the game sets them before
// other threads use the library.

// Size of every path buffer the library fills, NUL included.
constexpr int kIOPathBufferSize = 256;
// Longest target the directory chain composes.
constexpr size_t kDirectoryChainMaxLength = 299;

// The full path of a game path into out (kIOPathBufferSize bytes). False, with
// out empty, for a null path or a path that does not fit: the operation that
// asked for it must then fail, never use a shortened name. *rootLength, when
// asked for, is how many leading bytes of out are the root path (0 when the
// root takes no part): the system path the rest is resolved under.
bool ComposeIOFullPath(char* out, const char* path, size_t* rootLength = nullptr);

// As ComposeIOFullPath, for the pack path (collapsed, lower case).
bool ComposeIOPackPath(char* out, const char* path);

// Collapses "\..\" (with the directory before it) and then "\.\" in place.
void CollapseIOPath(std::string* path);

// The root path as set; false when no usable root is set (one that did not fit).
bool GetIORootPathText(std::string* out);

#pragma once

#include <heapwell/heapwell.h>

// Whole game files as texts, for the section and table objects.

// Reads a whole game file (g_OpenFile: the loose file first, then the packs;
// packOnly nonzero looks only in the packs) into a new buffer of capacity
// size + 1: its length is the file's size and a zero byte follows the text.
// Null when the file cannot be opened, the buffer cannot be made or the read
// comes up short; the file object is released on every path.
IBuffer* LoadTextFile(const char* path, int packOnly);

// Writes the text's bytes to the game path in text mode (each LF as CR LF)
// and releases the text. 1 only if every byte was written; 0 for a null path
// or an empty text (the file is then left empty).
int SaveTextFile(const char* path, IBuffer* text);

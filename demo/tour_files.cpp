// Stop 1: the game root, loose files, whole-file loads, saves, copies, the
// directory walk and the leak report.

#include <cstring>
#include <string>
#include <vector>

#include <tessera/tessera.h>

#include "tour.h"

namespace tour {

namespace {

// Walk callback: user is the vector passed to g_AttackDirectoryWorking, and item is read as a path
// string. The text is copied into the vector, so nothing there points into the walk's memory
// afterwards.
int CollectWalkItem(int kind, void* item, void* user) {
    auto* lines = static_cast<std::vector<std::string>*>(user);
    lines->push_back(std::string(kind == IO_WALK_KIND_DIR ? "dir  " : "file ") +
                     static_cast<const char*>(item));
    return 1;
}

}  // namespace

// The steps build on each other: the copy needs town.txt, the walk counts the files made before
// it, and the delete needs the copy. The early returns guard the objects used right after them.
bool Files(const std::string& root) {
    Heading("files: root, IO path and game paths");
    g_SetIORootPath(root.c_str());
    g_SetIOPathFile("data");
    char text[256];
    g_GetIORootPath(text);
    Say("root path      %s", text);
    g_GetIOFilePath(text);
    Say("IO path        %s", text);
    g_GetIOFullPath(text, "maps\\town.txt");
    Say("full path of maps\\town.txt: %s", text);
    g_GetIOPath(text, "Maps\\..\\Img\\A.BMP");
    Say("pack path of Maps\\..\\Img\\A.BMP: %s", text);

    Heading("files: write, append, read");
    // This name carries the data folder itself, while the file calls below leave it to the IO path
    // set above.
    g_CreateIOPath("data\\maps\\town.txt", 1);
    IFileData* file = g_CreateFile("maps\\town.txt");
    if (!Check(file != nullptr, "g_CreateFile maps\\town.txt")) return false;
    const int printed = file->Printf("name=%s\nsize=%d\n", "Town", 12);
    file->Release();
    Say("created maps\\town.txt with %d characters", printed);
    file = g_AppendFile("maps\\town.txt");
    if (!Check(file != nullptr, "g_AppendFile")) return false;
    // The 11 bytes are the text with its line feed but no terminator. With the 18 characters
    // printed before, this gives the 29 that the check below expects.
    file->Write("music=calm\n", 11);
    file->Release();
    file = g_OpenFile("maps\\town.txt", 0);
    if (!Check(file != nullptr, "g_OpenFile")) return false;
    const int size = file->GetSize();
    std::string content(static_cast<size_t>(size), '\0');
    const int read = file->Read(&content[0], size);
    file->Release();
    // size - 2 steps over the final line feed, so the search finds the one before it at index 17;
    // the 10 characters from 18 are music=calm.
    Say("opened it again: size %d, read %d bytes, the last line is \"%s\"", size, read,
        content.substr(content.rfind('\n', content.size() - 2) + 1, 10).c_str());
    Check(read == size && size == 29, "read back the whole file");

    Heading("files: whole-file load, text-mode save, copy");
    int isEmpty = -1;
    IBuffer* buffer = g_LoadDataFromFile("maps\\town.txt", nullptr, 4, 8, &isEmpty, 0);
    if (!Check(buffer != nullptr, "g_LoadDataFromFile")) return false;
    Say("loaded into a buffer with 4 bytes of head room: length %d, capacity %d, empty %d",
        buffer->GetLength(), buffer->GetCapacity(), isEmpty);
    buffer->Release();
    const char notes[] = "line one\nline two\n";
    g_SaveToFile("notes.txt", notes, static_cast<int>(std::strlen(notes)), 0);
    buffer = g_LoadDataFromFile("notes.txt", nullptr, 0, 0, nullptr, 0);
    if (!Check(buffer != nullptr, "reload notes.txt")) return false;
    Say("saved %zu bytes in text mode; the file holds %d (each line feed became CR LF)",
        std::strlen(notes), buffer->GetLength());
    // Two line feeds turn 18 bytes into 20, and "line one" fills indexes 0 to 7, so the first
    // added CR is at 8.
    Check(buffer->GetLength() == 20 && buffer->GetData()[8] == '\r', "text mode writes CR LF");
    buffer->Release();
    Check(g_CopyFile("maps\\town.txt", "maps\\copy.txt") == 1, "g_CopyFile");
    Say("copied maps\\town.txt to maps\\copy.txt: exists %d", g_IOFileExists("maps\\copy.txt"));

    Heading("files: directory walk (files and directories, root-relative, lower case)");
    std::vector<std::string> lines;
    g_AttackDirectoryWorking("", CollectWalkItem, &lines, IO_WALK_REPORT_DIRS);
    for (const std::string& line : lines) Say("%s", line.c_str());
    // The count holds only if the game root was empty at the start; a file saved by an added step
    // before the walk changes it.
    Check(lines.size() == 4, "the walk finds notes.txt, maps and its two files");

    Heading("files: delete and the leak report");
    g_DeleteFile("maps\\copy.txt");
    Say("deleted maps\\copy.txt: exists %d", g_IOFileExists("maps\\copy.txt"));
    IFileData* forgotten = g_OpenFile("notes.txt", 0);
    Check(forgotten != nullptr, "open notes.txt");
    Say("left one file object open on purpose; g_ClearIO reports it:");
    g_ClearIO();
    return true;
}

}  // namespace tour

/*
 * Copies a game file into a string through the library and, when the load fails, looks for the
 * reason in the captured log lines first and in the file system after that.
 */
#include "game_file.h"

#include <cerrno>
#include <sys/stat.h>

#include <tessera/tessera.h>

#include "log_capture.h"

bool ReadGameFile(const CGameSetup& setup, const std::string& name, std::string* bytes,
                  std::string* reason) {
    const std::string path = setup.Prepare(name);
    int isEmpty = 0;
    // Has to exist before the load, since it holds only lines written while it lives.
    CLogCapture causes;
    IBuffer* data = g_LoadDataFromFile(path.c_str(), nullptr, 0, 0, &isEmpty, 0);
    if (data == nullptr) {
        struct stat status;
        // The order matters: the S_ISDIR test reads the status that the stat branch above it has
        // filled.
        if (!causes.Lines().empty()) {
            *reason = causes.Joined();
        } else if (!setup.UsesGamePaths() && stat(name.c_str(), &status) != 0) {
            *reason = SystemReason(errno);
        } else if (setup.UsesGamePaths() && !g_IOFileExists(path.c_str())) {
            *reason = setup.HasPacks() ? "no such file under the root or in the packs"
                                       : "no such file under the root";
        } else if (!setup.UsesGamePaths() && S_ISDIR(status.st_mode)) {
            *reason = "is a directory";
        } else {
            *reason = "cannot be read";
        }
        return false;
    }
    bytes->assign(reinterpret_cast<const char*>(data->GetData()),
                  static_cast<size_t>(data->GetLength() > 0 ? data->GetLength() : 0));
    data->Release();
    return true;
}

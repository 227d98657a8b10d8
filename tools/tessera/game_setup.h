#pragma once

#include <string>

// Sets the library up as a game would before it opens files: the root, the IO
// path and a pack list. Without a root the files named on the command line are
// plain file names, opened as they are; with one they are game paths, looked
// up through the same calls a game makes (a loose file first, then the packs).
class CGameSetup {
public:
    struct SOptions {
        std::string root;
        std::string ioPath;
        std::string packs;  // the pack list, a game path under the root
        std::string section = "Packs";
        int maxPacks = 256;
    };

    CGameSetup() = default;
    ~CGameSetup();  // deletes the pack list and clears the library's files
    CGameSetup(const CGameSetup&) = delete;
    CGameSetup& operator=(const CGameSetup&) = delete;

    // False with the reason in *error. A root becomes the current directory,
    // so the pack paths a pack list names resolve from there, as they do for a
    // game started in its root.
    bool Apply(const SOptions& options, std::string* error);

    bool UsesGamePaths() const { return m_gamePaths; }
    bool HasPacks() const { return m_packsLoaded; }
    // The path a command-line name means once the setup may have changed the
    // current directory.
    const std::string& StartDirectory() const { return m_startDirectory; }
    std::string FromStartDirectory(const std::string& path) const;

    // Makes the library open name: a plain name is opened as given; a game
    // path needs nothing. Returns the path to hand to the library's loaders.
    std::string Prepare(const std::string& name) const;
    // The file on disk that loose-file operations use for the game path.
    std::string DiskPath(const std::string& gamePath) const;

private:
    bool LoadPacks(const SOptions& options, std::string* error);

    bool m_gamePaths = false;
    bool m_packsLoaded = false;
    std::string m_startDirectory;
};

// A path as the XML reader takes it: wide characters that it turns back into
// the same bytes.
std::wstring WidePath(const std::string& path);

// The system's text for errno, for messages that name a reason.
std::string SystemReason(int error);

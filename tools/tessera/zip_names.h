#pragma once

#include <cstdint>
#include <map>
#include <string>

// The entry names of a ZIP archive's central directory, by the entry id a pack
// reader reports them under (NameHash of the pack key: '\' + the name in lower
// case with '/' as '\'). The pack reader reports ids only; names are for
// people. Of two names with one id the later in the directory is kept, as the
// reader keeps it. Directories are left out.
class CZipNames {
public:
    // False when no central directory can be read (the names stay empty).
    bool Read(int descriptor);

    // The name, or an empty text when the id has none.
    std::string NameOf(uint32_t id) const;
    const std::map<uint32_t, std::string>& All() const { return m_names; }

    static std::string PackKey(const std::string& name);

private:
    std::map<uint32_t, std::string> m_names;
};

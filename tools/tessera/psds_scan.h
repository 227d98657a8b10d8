#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

class PSDS;
class PSDSItem;

// A light walk over PSDS text that the parser accepted: which member names and
// element numbers each nested document was given, and where each "$path"
// reference stands, with the document that holds it. The public document API
// answers lookups by name or number but does not list them; this tells the
// tool what to look up.
class CPsdsScan {
public:
    // One step from a document to a nested one: a member name or an element number.
    struct SStep {
        bool isIndex;
        std::string name;
        int index;
    };
    using Path = std::vector<SStep>;

    struct SReference {
        size_t offset;     // the '$'
        std::string text;  // with the '$'
        Path owner;        // the document holding the item, from the outermost one
        SStep item;        // the item's own key in it
    };

    struct SKeys {
        std::set<std::string> names;
        std::set<int> indices;
    };

    explicit CPsdsScan(const std::string& text);

    const std::vector<SReference>& References() const { return m_references; }
    // The keys given in the document at path, or every key of the text when the
    // path names no document of the text (a copy a reference brought).
    const SKeys& KeysAt(const Path& path) const;

    // The document at path under root, or null.
    static PSDS* Follow(PSDS& root, const Path& path);
    static PSDSItem* Lookup(PSDS& document, const SStep& step);
    // Whether the reference finds an item other than itself, looked up the way
    // the library resolves it, from the document that holds it.
    static bool Resolves(PSDS& root, const SReference& reference);

private:
    struct SStatementToken;
    void ScanDocument(size_t begin, size_t end, const Path& path);
    static std::string PathKey(const Path& path);

    const std::string& m_text;
    std::vector<SReference> m_references;
    std::map<std::string, SKeys> m_keys;  // by PathKey
    SKeys m_all;
};

#include <tessera/xml_reader.h>

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/c_locale.h"
#include "base/utf8.h"
#include "io/exception_guard.h"
#include "io/log_sink.h"
#include "io/path_resolver.h"
#include "io/platform_files.h"
#include "xml/number_text.h"
#include "xml/wide_dictionary.h"

namespace {

// What a settings file's path must contain, anywhere, to be read or written.
constexpr wchar_t kXmlExtension[] = L".xml";
// The attribute that is also entered under the bare item id.
constexpr char kValueAttribute[] = "value";
// The id attribute that DeleteElement assumes.
constexpr wchar_t kDeleteIdAttribute[] = L"id";
constexpr char kDeclarationVersion[] = "1.0";
constexpr char kDeclarationEncoding[] = "UTF-8";
constexpr char kDeclarationStandalone[] = "yes";
constexpr char kRootElement[] = "root";
constexpr char kItemElement[] = "skill";
constexpr int kFloatSignificantDigits = 10;

// Compared at a known length, which the compiler does inline; comparing a
// std::string with the C text measures it and calls memcmp on every attribute.
bool IsValueAttribute(const std::string& name) {
    constexpr size_t length = sizeof kValueAttribute - 1;
    return name.size() == length && std::memcmp(name.data(), kValueAttribute, length) == 0;
}

bool HasXmlExtension(const wchar_t* path) { return std::wcsstr(path, kXmlExtension) != nullptr; }

std::wstring JoinKey(const wchar_t* first, const wchar_t* second) {
    std::wstring key = first;
    key += L' ';
    key += second;
    return key;
}

// The key that the three-argument readers look up: first alone when second is null.
std::wstring LookupKey(const wchar_t* first, const wchar_t* second) {
    return second != nullptr ? JoinKey(first, second) : std::wstring(first);
}

// Leading and trailing U+0020 go; tabs and other blanks stay.
std::wstring CutSpaceOfStringHeadAndTail(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos) return std::wstring();
    const size_t last = text.find_last_not_of(L' ');
    return text.substr(first, last - first + 1);
}

std::wstring FloatText(float value) {
    return Utf8ToWide(GcvtText(static_cast<double>(value), kFloatSignificantDigits));
}

// XML 1.0 name characters (fifth edition).
bool IsNameStartChar(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_' || c == U':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
    return IsNameStartChar(c) || c == U'-' || c == U'.' || (c >= U'0' && c <= U'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A name that an XML reader, and TinyXML in particular, reads back as written.
// TinyXML refuses a name that starts with ':', which XML itself would allow.
bool IsAttributeName(const wchar_t* name, size_t length) {
    if (length == 0) return false;
    const char32_t first = static_cast<char32_t>(name[0]);
    if (first == U':' || !IsNameStartChar(first)) return false;
    for (size_t i = 1; i < length; ++i) {
        if (!IsNameChar(static_cast<char32_t>(name[i]))) return false;
    }
    return true;
}

// The same test for the narrow id attribute name, which must also be valid
// UTF-8 to come back as the same bytes.
bool IsAttributeName(const char* name) {
    const std::wstring wide = Utf8ToWide(name, std::strlen(name));
    return IsAttributeName(wide.data(), wide.size()) && WideToUtf8(wide) == name;
}

// Reads the rest of the stream; false on a read error.
bool ReadAll(FILE* file, std::string* bytes) {
    // A file's size is known up front: its room is taken once, instead of the
    // text being copied each time it outgrows its buffer. Only a hint; the
    // reads below decide what the text is.
    uint64_t size = 0;
    if (platform::GetOpenFileSize(fileno(file), &size) && size > 0 && size < SIZE_MAX) {
        bytes->reserve(static_cast<size_t>(size));
    }
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, got);
    return std::ferror(file) == 0;
}

// TinyXML parses nested elements by recursion, so a hostile file nested deep
// enough exhausts the stack. Settings files are a root and its items; this
// bound leaves any real file far inside it.
constexpr int kMaxElementDepth = 256;

// Skips from text to just past the first occurrence of close; false if none.
// Candidates are found by their first byte with memchr, so the scan of a
// long quoted value or comment runs at memchr's speed, not a compare per byte.
bool SkipPast(const char*& text, const char* end, const char* close, size_t length) {
    while (end - text >= static_cast<std::ptrdiff_t>(length)) {
        const char* found = static_cast<const char*>(
            std::memchr(text, close[0], static_cast<size_t>(end - text) - length + 1));
        if (found == nullptr) break;
        if (length == 1 || std::memcmp(found, close, length) == 0) {
            text = found + length;
            return true;
        }
        text = found + 1;
    }
    text = end;
    return false;
}

template <size_t N>
bool SkipPast(const char*& text, const char* end, const char (&close)[N]) {
    return SkipPast(text, end, close, N - 1);
}

bool IsTagBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What the markup scan before the parse learns of a text.
struct SMarkupShape {
    int depth = 0;  // the deepest element nesting
    // At least the entries the text's attributes can make, one per attribute
    // and a second for each written value="...", for the dictionary to take
    // its room at once. Only a hint.
    size_t entries = 0;
};

// The text's shape, following the markup as a parser does: comments, CDATA
// sections, declarations and quoted attribute values are stepped over, so
// nothing inside them counts. Stops early once the depth is past limit.
SMarkupShape ScanMarkup(const std::string& bytes, int limit) {
    constexpr char kValueMark[] = " value=";
    constexpr size_t kValueMarkLength = sizeof kValueMark - 1;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    int depth = 0;
    int deepest = 0;
    size_t entries = 0;
    while (p < end && deepest <= limit) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (p == nullptr) break;
        ++p;
        if (p >= end) break;
        if (end - p >= 3 && std::memcmp(p, "!--", 3) == 0) {
            p += 3;
            SkipPast(p, end, "-->");
        } else if (end - p >= 8 && std::memcmp(p, "![CDATA[", 8) == 0) {
            p += 8;
            SkipPast(p, end, "]]>");
        } else if (*p == '?') {
            SkipPast(p, end, "?>");
        } else if (*p == '!') {
            SkipPast(p, end, ">");
        } else if (*p == '/') {
            if (depth > 0) --depth;
            SkipPast(p, end, ">");
        } else {
            // A start tag: up to its '>', quoted values stepped over.
            bool empty = false;
            while (p < end && *p != '>') {
                if (*p == '"' || *p == '\'') {
                    const char quote = *p;
                    const bool value =
                        p - bytes.data() >= static_cast<std::ptrdiff_t>(kValueMarkLength) &&
                        std::memcmp(p - kValueMarkLength + 1, kValueMark + 1,
                                    kValueMarkLength - 1) == 0 &&
                        IsTagBlank(p[-static_cast<std::ptrdiff_t>(kValueMarkLength)]);
                    entries += value ? 2 : 1;
                    ++p;
                    SkipPast(p, end, &quote, 1);
                    continue;
                }
                empty = (*p == '/');
                ++p;
            }
            if (p < end) ++p;
            if (!empty && ++depth > deepest) deepest = depth;
        }
    }
    SMarkupShape shape;
    shape.depth = deepest;
    shape.entries = entries;
    return shape;
}

// Prepares the file's text as TinyXML's own file loader does before it
// parses: the text ends at its first zero byte, and each CR LF and each lone
// CR becomes a line feed. Done in place.
void NormalizeLineEnds(std::string* bytes) {
    bytes->resize(std::strlen(bytes->c_str()));
    char* p = static_cast<char*>(std::memchr(&(*bytes)[0], '\r', bytes->size()));
    if (p == nullptr) return;
    const char* end = bytes->data() + bytes->size();
    char* to = p;
    while (p < end) {
        if (*p == '\r') {
            *to++ = '\n';
            p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
            continue;
        }
        // Up to the next CR, at memchr's speed.
        const char* next =
            static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
        const size_t run = static_cast<size_t>((next != nullptr ? next : end) - p);
        std::memmove(to, p, run);
        to += run;
        p += run;
    }
    bytes->resize(static_cast<size_t>(to - bytes->data()));
}

// Reads, checks and parses the file; *entries is ScanMarkup's hint.
bool LoadDocument(const wchar_t* path, TiXmlDocument* document, size_t* entries) {
    FILE* file = CPathResolver::OpenStream(WideToUtf8(path, std::wcslen(path)).c_str(), 0, "rb");
    if (file == nullptr) return false;
    std::string bytes;
    const bool read = ReadAll(file, &bytes);
    std::fclose(file);
    // TinyXML steps over a multi-byte sequence by its lead byte alone, so a
    // sequence cut short (at the end of the text or before a zero byte) makes
    // it read past its buffer: only well-formed UTF-8 reaches the parser.
    if (!read || !IsValidUtf8(bytes.data(), bytes.size())) return false;
    const SMarkupShape shape = ScanMarkup(bytes, kMaxElementDepth);
    if (shape.depth > kMaxElementDepth) return false;
    *entries = shape.entries;
    // The text read once is parsed where it lies, instead of TinyXML reading
    // the file a second time into a buffer of its own. The reader uses no
    // node's row and column, so the parser does not track them: working them
    // out is close to a third of the parse.
    NormalizeLineEnds(&bytes);
    document->SetTabSize(0);
    document->Parse(bytes.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !document->Error();
}

// The item elements of a document being saved, found by the current value of
// their id attribute. Equivalent to searching the root's children in order for
// the first with that id, without the quadratic walk. (Its containers hold
// types of this file only, so no instantiation of them leaves the library.)
class ItemIndex {
public:
    ItemIndex(TiXmlElement* root, const char* idAttribute)
        : m_root(root), m_idAttribute(idAttribute) {}

    TiXmlElement* Find(const std::string& id) const {
        const auto found = m_byId.find(id);
        if (found == m_byId.end() || found->second.empty()) return nullptr;
        return found->second.front().element;
    }

    // A new item element with its id attribute, appended to the root.
    TiXmlElement* Append(const std::string& id) {
        TiXmlElement* element = new TiXmlElement(kItemElement);
        element->SetAttribute(m_idAttribute, id);
        m_root->LinkEndChild(element);
        m_byId[id].push_back(SItem{element, m_count++});
        return element;
    }

    // Sets the attribute, keeping the index right when it is the id attribute.
    void SetAttribute(TiXmlElement* element, const std::string& name, const std::string& value) {
        if (name != m_idAttribute) {
            element->SetAttribute(name, value);
            return;
        }
        const std::string oldId = *element->Attribute(m_idAttribute);
        element->SetAttribute(name, value);
        if (oldId == value) return;
        std::vector<SItem>& oldHolders = m_byId[oldId];
        const auto item =
            std::find_if(oldHolders.begin(), oldHolders.end(),
                         [element](const SItem& held) { return held.element == element; });
        const SItem moved = *item;
        oldHolders.erase(item);
        std::vector<SItem>& newHolders = m_byId[value];
        newHolders.insert(std::lower_bound(newHolders.begin(), newHolders.end(), moved,
                                           [](const SItem& a, const SItem& b) {
                                               return a.position < b.position;
                                           }),
                          moved);
    }

private:
    struct SItem {
        TiXmlElement* element;
        size_t position;  // among the root's children
    };
    struct IdHash {
        size_t operator()(const std::string& id) const { return std::hash<std::string>()(id); }
    };

    TiXmlElement* m_root;
    std::string m_idAttribute;
    size_t m_count = 0;
    // Holders of each id, in document order.
    std::unordered_map<std::string, std::vector<SItem>, IdHash> m_byId;
};

using Entry = CWideDictionary::SRecord;

}  // namespace

// Nothing of this is exported: the library's only names are XMLReader's members.
struct __attribute__((visibility("hidden"))) XMLReader::Impl {
    // Hashed, so that loading a large file does not pay for a balanced tree;
    // the walks that need key order sort a view of it.
    CWideDictionary entries;
    std::list<std::wstring> keyList;

    // Every entry, ordered by key as UTF-16 orders it.
    std::vector<const Entry*> InKeyOrder() const {
        // Sorted with each key's view beside its record, so a comparison reads
        // the two texts without going through the records first. Below U+D800
        // UTF-16 order is code-point order, which the library compares fastest.
        const std::vector<const Entry*> records = entries.Records();
        std::vector<std::pair<std::wstring_view, const Entry*>> keyed;
        keyed.reserve(records.size());
        bool belowSurrogates = true;
        for (const Entry* record : records) {
            const std::wstring_view key = record->Key();
            for (wchar_t c : key) belowSurrogates &= static_cast<char32_t>(c) < 0xD800;
            keyed.emplace_back(key, record);
        }
        if (belowSurrogates) {
            std::sort(keyed.begin(), keyed.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
        } else {
            std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
                return CompareUtf16(a.first.data(), a.first.size(), b.first.data(),
                                    b.first.size()) < 0;
            });
        }
        std::vector<const Entry*> ordered;
        ordered.reserve(keyed.size());
        for (const auto& entry : keyed) ordered.push_back(entry.second);
        return ordered;
    }

    int Add(std::wstring_view value, std::wstring_view key) {
        return entries.Insert(key, value) ? 1 : 0;
    }

    int Set(std::wstring_view value, std::wstring_view key) {
        return entries.Assign(key, value) ? 1 : 0;
    }

    int Erase(std::wstring_view key) { return entries.Erase(key) ? 1 : 0; }

    const wchar_t* Find(std::wstring_view key) const { return entries.Find(key); }

    // incoming: about how many entries the items add (ScanMarkup's hint), so
    // that the index takes its room at once instead of growing while filling.
    // Each item is taken out of its document (and freed) once read: the
    // entries made next take the memory it leaves, so a load touches little
    // more memory than the larger of the document and the entries, instead
    // of both. The document is the loader's own and goes right after.
    void AddItems(TiXmlElement* first, const char* idAttribute, std::list<std::wstring>* ids,
                  size_t incoming) {
        TiXmlNode* const parent = first->Parent();
        const auto nextAndRemove = [parent](TiXmlElement* item) {
            TiXmlElement* const next = item->NextSiblingElement();
            parent->RemoveChild(item);
            return next;
        };
        entries.Reserve(entries.Size() + incoming);
        std::string narrowText;  // reused, so that converting a name zero allocates once
        // Entries wait here in file order, hashed and their index slots
        // fetched, and go in as a run: the index is larger than the caches,
        // and a run lets its misses overlap. Order is kept, so the first of
        // equal keys still wins. Each waiting text is converted into a
        // buffer that the next run reuses, so an entry costs no allocation
        // of its own before the dictionary copies it in.
        struct SPending {
            std::wstring text;  // key, zero, value
            size_t keyLength;
            size_t hash;
        };
        constexpr size_t kRun = 16;
        SPending pending[kRun];
        size_t pendingCount = 0;
        const auto flush = [&] {
            for (size_t i = 0; i < pendingCount; ++i) {
                const SPending& entry = pending[i];
                entries.InsertLoaded(entry.text, entry.keyLength, entry.hash);
            }
            pendingCount = 0;
        };
        // Queues the entry whose text was just laid out in the next buffer.
        const auto queue = [&](size_t keyLength) {
            SPending& entry = pending[pendingCount];
            entry.keyLength = keyLength;
            entry.hash = CWideDictionary::KeyHash(std::wstring_view(entry.text.data(), keyLength));
            entries.Prefetch(entry.hash);
            if (++pendingCount == kRun) flush();
        };
        const auto queueJoined = [&](const std::wstring& key, const std::string& value) {
            std::wstring& text = pending[pendingCount].text;
            text.assign(key).append(1, L'\0').append(Utf8ToWide(value));
            queue(key.size());
        };
        try {
            for (TiXmlElement* item = first; item != nullptr; item = nextAndRemove(item)) {
                const char* idText = item->Attribute(idAttribute);
                if (idText == nullptr) continue;
                const size_t idLength = std::strlen(idText);
                const std::wstring id = Utf8ToWide(idText, idLength);
                if (ids != nullptr) ids->push_back(id);
                for (const TiXmlAttribute* attribute = item->FirstAttribute(); attribute != nullptr;
                     attribute = attribute->Next()) {
                    const std::string& name = attribute->NameTStr();
                    const std::string& value = attribute->ValueStr();
                    if (IsValueAttribute(name)) queueJoined(id, value);
                    // The record's text, key (name, space, id), zero and
                    // value, converted part by part into one buffer. The
                    // space and the zero end any broken sequence, so this
                    // equals converting the joined bytes; only a zero inside
                    // the name needs the key converted as a whole.
                    if (std::memchr(name.data(), '\0', name.size()) != nullptr) {
                        narrowText.assign(name).append(1, ' ').append(idText, idLength);
                        queueJoined(Utf8ToWide(narrowText), value);
                        continue;
                    }
                    std::wstring& text = pending[pendingCount].text;
                    // At most one character per byte; the buffer keeps its
                    // room from run to run, so this mostly writes nothing.
                    const size_t room = name.size() + 1 + id.size() + 1 + value.size();
                    if (text.size() < room) text.resize(room);
                    wchar_t* to = Utf8ToWideAt(name.data(), name.size(), &text[0]);
                    *to++ = L' ';
                    to = std::copy(id.begin(), id.end(), to);
                    const size_t keyLength = static_cast<size_t>(to - text.data());
                    *to++ = L'\0';
                    to = Utf8ToWideAt(value.data(), value.size(), to);
                    text.resize(static_cast<size_t>(to - text.data()));
                    queue(keyLength);
                }
            }
        } catch (...) {
            // What was read before the failure is entered, as one at a time would.
            flush();
            throw;
        }
        flush();
    }

    // Prints the document that holds every two-part entry; false (nothing
    // printed) when an attribute name would not read back.
    bool Print(const char* idAttribute, std::string* text) const {
        TiXmlDocument document;
        document.LinkEndChild(new TiXmlDeclaration(kDeclarationVersion, kDeclarationEncoding,
                                                   kDeclarationStandalone));
        TiXmlElement* root = new TiXmlElement(kRootElement);
        document.LinkEndChild(root);
        ItemIndex items(root, idAttribute);
        bool idAttributeChecked = false;
        for (const Entry* entry : InKeyOrder()) {
            const std::wstring_view key = entry->Key();
            const size_t space = key.find(L' ');
            if (space == std::wstring_view::npos) continue;
            if (!IsAttributeName(key.data(), space)) return false;
            const std::string name = WideToUtf8(key.data(), space);
            const std::string id = WideToUtf8(key.data() + space + 1, key.size() - space - 1);
            TiXmlElement* item = items.Find(id);
            if (item == nullptr) {
                if (!idAttributeChecked && !IsAttributeName(idAttribute)) return false;
                idAttributeChecked = true;
                item = items.Append(id);
            }
            const std::wstring_view value = entry->ValueView();
            items.SetAttribute(item, name, WideToUtf8(value.data(), value.size()));
        }
        TiXmlPrinter printer;
        document.Accept(&printer);
        text->assign(printer.CStr(), printer.Size());
        return true;
    }
};

// A reader whose construction ran out of memory has no Impl: it reads as
// empty, and its first writer tries again to make one.
XMLReader::XMLReader() : m_impl(NoThrow(static_cast<Impl*>(nullptr), [] { return new Impl; })) {}

// Out of memory, the copy is empty.
XMLReader::XMLReader(const XMLReader& other)
    : m_impl(NoThrow(static_cast<Impl*>(nullptr), [&other] {
          return other.m_impl != nullptr ? new Impl(*other.m_impl) : new Impl;
      })) {}

XMLReader::~XMLReader() { delete m_impl; }

// Built aside first: out of memory, this reader stays as it was.
XMLReader& XMLReader::operator=(const XMLReader& other) {
    if (this == &other) return *this;
    Impl* copy = NoThrow(static_cast<Impl*>(nullptr), [&other] {
        return other.m_impl != nullptr ? new Impl(*other.m_impl) : new Impl;
    });
    if (copy == nullptr) return *this;
    delete m_impl;
    m_impl = copy;
    return *this;
}

XMLReader::Impl* XMLReader::Writable() {
    if (m_impl == nullptr) m_impl = NoThrow(static_cast<Impl*>(nullptr), [] { return new Impl; });
    return m_impl;
}

int XMLReader::Load(const wchar_t* path, const char* idAttribute, std::list<std::wstring>* ids) {
    if (path == nullptr || idAttribute == nullptr) return 0;
    if (!HasXmlExtension(path)) return 1;
    try {
        TiXmlDocument document;
        size_t incoming = 0;
        if (!LoadDocument(path, &document, &incoming)) return 0;
        TiXmlElement* first =
            TiXmlHandle(&document).FirstChildElement().FirstChildElement().ToElement();
        if (first == nullptr || Writable() == nullptr) return 0;
        m_impl->AddItems(first, idAttribute, ids, incoming);
        return 1;
    } catch (...) {
        return 0;
    }
}

int XMLReader::Save(const wchar_t* path, const char* idAttribute) {
    if (path == nullptr || idAttribute == nullptr) return 0;
    if (!HasXmlExtension(path)) return 0;
    try {
        // Everything is checked and printed before the file is opened, so a
        // refused save leaves an existing file as it was.
        const std::string systemPath = WideToUtf8(path, std::wcslen(path));
        std::string text;
        const Impl empty;
        if (!(m_impl != nullptr ? m_impl : &empty)->Print(idAttribute, &text)) {
            LogCause("save %s failed: an attribute name is not a valid XML name",
                     systemPath.c_str());
            return 0;
        }
        // Text mode: each line feed reaches the file as CR LF.
        FILE* file = CPathResolver::OpenStream(systemPath.c_str(), 0, "w");
        if (file == nullptr) {
            LogCause("save %s failed: the file cannot be created: %s", systemPath.c_str(),
                     ErrnoText(errno).c_str());
            return 0;
        }
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed)
            LogCause("save %s failed: writing: %s", systemPath.c_str(), ErrnoText(errno).c_str());
        return written && closed ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int XMLReader::Add(const wchar_t* value, const wchar_t* key) {
    return NoThrow(0, [&]() -> int {
        if (Writable() == nullptr) return 0;
        if (value == nullptr || key == nullptr) return 0;
        return m_impl->Add(value, key);
    });
}

int XMLReader::Add(int value, const wchar_t* key) {
    return NoThrow(0, [&]() -> int {
        if (Writable() == nullptr) return 0;
        if (key == nullptr) return 0;
        return m_impl->Add(ItowText(value), key);
    });
}

int XMLReader::Add(uint32_t value, const wchar_t* key) { return Add(static_cast<int>(value), key); }

int XMLReader::Add(float value, const wchar_t* key) {
    return NoThrow(0, [&]() -> int {
        if (Writable() == nullptr) return 0;
        if (key == nullptr) return 0;
        return m_impl->Add(FloatText(value), key);
    });
}

int XMLReader::Set(const wchar_t* value, const wchar_t* key) {
    return NoThrow(0, [&]() -> int {
        if (Writable() == nullptr) return 0;
        if (value == nullptr || key == nullptr) return 0;
        return m_impl->Set(value, key);
    });
}

int XMLReader::Set(int value, const wchar_t* key) {
    return NoThrow(0, [&]() -> int {
        if (Writable() == nullptr) return 0;
        if (key == nullptr) return 0;
        return m_impl->Set(ItowText(value), key);
    });
}

int XMLReader::Set(uint32_t value, const wchar_t* key) { return Set(static_cast<int>(value), key); }

int XMLReader::Set(float value, const wchar_t* key) {
    return NoThrow(0, [&]() -> int {
        if (Writable() == nullptr) return 0;
        if (key == nullptr) return 0;
        return m_impl->Set(FloatText(value), key);
    });
}

void XMLReader::SmartSet(int value, const wchar_t* key, int defaultValue) {
    NoThrow([&] {
        if (Writable() == nullptr) return;
        if (key == nullptr) return;
        m_impl->Erase(key);
        if (value != defaultValue) m_impl->Add(ItowText(value), key);
    });
}

void XMLReader::SmartSet(uint32_t value, const wchar_t* key, int defaultValue) {
    NoThrow([&] {
        if (Writable() == nullptr) return;
        SmartSet(static_cast<int>(value), key, defaultValue);
    });
}

void XMLReader::SmartSet(float value, const wchar_t* key, float defaultValue) {
    NoThrow([&] {
        if (Writable() == nullptr) return;
        if (key == nullptr) return;
        if (value == defaultValue) {
            m_impl->Erase(key);
        } else {
            m_impl->Set(FloatText(value), key);
        }
    });
}

void XMLReader::SmartSet(const wchar_t* value, const wchar_t* key, const wchar_t* defaultValue) {
    NoThrow([&] {
        if (Writable() == nullptr) return;
        if (value == nullptr || key == nullptr) return;
        // The texts may be this object's own (a GetString result), which the erase frees.
        const std::wstring kept(value);
        const bool store = defaultValue == nullptr || kept != defaultValue;
        m_impl->Erase(key);
        if (store) m_impl->Add(kept, key);
    });
}

const wchar_t* XMLReader::GetString(const wchar_t* key) const {
    return NoThrow(static_cast<const wchar_t*>(nullptr), [&]() -> const wchar_t* {
        if (m_impl == nullptr) return static_cast<const wchar_t*>(nullptr);
        if (key == nullptr) return nullptr;
        return m_impl->Find(key);
    });
}

const wchar_t* XMLReader::GetString(const wchar_t* first, const wchar_t* second) const {
    return NoThrow(static_cast<const wchar_t*>(nullptr), [&]() -> const wchar_t* {
        if (m_impl == nullptr) return static_cast<const wchar_t*>(nullptr);
        if (first == nullptr || second == nullptr) return nullptr;
        return m_impl->Find(JoinKey(first, second));
    });
}

const wchar_t* XMLReader::GetString(const wchar_t* first, const wchar_t* second,
                                    const wchar_t* defaultValue) const {
    return NoThrow(defaultValue, [&]() -> const wchar_t* {
        if (m_impl == nullptr) return defaultValue;
        if (first == nullptr) return defaultValue;
        const wchar_t* value = m_impl->Find(LookupKey(first, second));
        return value != nullptr ? value : defaultValue;
    });
}

int XMLReader::GetInt(const wchar_t* key) const {
    return NoThrow(0, [&]() -> int {
        if (m_impl == nullptr) return 0;
        const wchar_t* value = GetString(key);
        return value != nullptr ? WcstolInt32(CutSpaceOfStringHeadAndTail(value).c_str()) : 0;
    });
}

int XMLReader::GetInt(const wchar_t* first, const wchar_t* second) const {
    return NoThrow(0, [&]() -> int {
        if (m_impl == nullptr) return 0;
        const wchar_t* value = GetString(first, second);
        return value != nullptr ? WcstolInt32(CutSpaceOfStringHeadAndTail(value).c_str()) : 0;
    });
}

int XMLReader::GetInt(const wchar_t* first, const wchar_t* second, int defaultValue) const {
    return NoThrow(defaultValue, [&]() -> int {
        if (m_impl == nullptr) return defaultValue;
        const wchar_t* value = GetString(first, second, nullptr);
        return value != nullptr ? WcstolInt32(CutSpaceOfStringHeadAndTail(value).c_str())
                                : defaultValue;
    });
}

uint32_t XMLReader::GetDword(const wchar_t* key) const {
    return NoThrow(0, [&]() -> uint32_t {
        if (m_impl == nullptr) return 0;
        return static_cast<uint32_t>(GetInt(key));
    });
}

uint32_t XMLReader::GetDword(const wchar_t* first, const wchar_t* second) const {
    return NoThrow(0, [&]() -> uint32_t {
        if (m_impl == nullptr) return 0;
        return static_cast<uint32_t>(GetInt(first, second));
    });
}

uint32_t XMLReader::GetDword(const wchar_t* first, const wchar_t* second,
                             uint32_t defaultValue) const {
    return NoThrow(defaultValue, [&]() -> uint32_t {
        if (m_impl == nullptr) return defaultValue;
        const wchar_t* value = GetString(first, second, nullptr);
        if (value == nullptr) return defaultValue;
        return static_cast<uint32_t>(WcstolInt32(CutSpaceOfStringHeadAndTail(value).c_str()));
    });
}

namespace {

// _wtof of the trimmed text, narrowed to float.
float ReadFloat(const wchar_t* value) {
    return NarrowToFloat(CLocaleWcstod(CutSpaceOfStringHeadAndTail(value).c_str(), nullptr));
}

}  // namespace

float XMLReader::GetFloat(const wchar_t* key) const {
    return NoThrow(0.0f, [&]() -> float {
        if (m_impl == nullptr) return 0.0f;
        const wchar_t* value = GetString(key);
        return value != nullptr ? ReadFloat(value) : 0.0f;
    });
}

float XMLReader::GetFloat(const wchar_t* first, const wchar_t* second) const {
    return NoThrow(0.0f, [&]() -> float {
        if (m_impl == nullptr) return 0.0f;
        const wchar_t* value = GetString(first, second);
        return value != nullptr ? ReadFloat(value) : 0.0f;
    });
}

float XMLReader::GetFloat(const wchar_t* first, const wchar_t* second, float defaultValue) const {
    return NoThrow(defaultValue, [&]() -> float {
        if (m_impl == nullptr) return defaultValue;
        const wchar_t* value = GetString(first, second, nullptr);
        return value != nullptr ? ReadFloat(value) : defaultValue;
    });
}

int XMLReader::Erase(const wchar_t* key) {
    return NoThrow(0, [&]() -> int {
        if (m_impl == nullptr) return 0;
        if (key == nullptr) return 0;
        return m_impl->Erase(key);
    });
}

int XMLReader::Erase(const wchar_t* first, const wchar_t* second) {
    return NoThrow(0, [&]() -> int {
        if (m_impl == nullptr) return 0;
        if (first == nullptr || second == nullptr) return 0;
        return m_impl->Erase(JoinKey(first, second));
    });
}

void XMLReader::DeleteElement(const wchar_t* id) {
    NoThrow([&] {
        if (m_impl == nullptr) return;
        if (id == nullptr) return;
        if (m_impl->Find(JoinKey(kDeleteIdAttribute, id)) == nullptr) return;
        // Compared as UTF-8, as the keys are written: texts that differ only in
        // code points without a UTF-8 form count as equal.
        const std::string wanted = WideToUtf8(id, std::wcslen(id));
        m_impl->entries.EraseIf([&wanted](std::wstring_view key) {
            const size_t space = key.find(L' ');
            return space != std::wstring_view::npos &&
                   WideToUtf8(key.data() + space + 1, key.size() - space - 1) == wanted;
        });
    });
}

// Out of memory, the list holds the names it could take, in order.
std::list<std::wstring>& XMLReader::GetVarName() {
    static thread_local std::list<std::wstring> noReader;  // for a reader without an Impl
    if (Writable() == nullptr) {
        noReader.clear();
        return noReader;
    }
    m_impl->keyList.clear();
    NoThrow([&] {
        for (const Entry* entry : m_impl->InKeyOrder()) m_impl->keyList.emplace_back(entry->Key());
    });
    return m_impl->keyList;
}

uint32_t XMLReader::GetVarNum() const {
    return m_impl != nullptr ? static_cast<uint32_t>(m_impl->entries.Size()) : 0;
}

void XMLReader::Clear() {
    if (m_impl != nullptr) m_impl->entries.Clear();
}

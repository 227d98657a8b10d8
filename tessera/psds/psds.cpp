#include "tessera/psds.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "io/exception_guard.h"
#include "io/log_sink.h"
#include "psds/psds_nodes.h"
#include "psds/psds_parser.h"
#include "psds/psds_references.h"
#include "psds/psds_tree.h"
#include "tessera/io.h"
#include "tessera/ps_table.h"

PSDS::PSDS() {}

// Out of memory, the copy is an empty document.
PSDS::PSDS(const PSDS& other) {
    try {
        CPSDSTree::CopyDocument(*this, other);
    } catch (...) {
        DestroyItems();
    }
}

PSDS& PSDS::operator=(const PSDS& other) {
    if (&other != this) CPSDSTree::Assign(*this, other, CPSDSTree::CopyDocument);
    return *this;
}

PSDS::~PSDS() {
    DestroyItems();
    if (m_storage.Owned()) delete static_cast<CPSDSArena*>(m_storage);
}

void PSDS::DestroyItems() {
    m_members.DestroyAll();
    m_elements.DestroyAll();
}

bool PSDS::Init(unsigned char* data, unsigned int size) {
    SPreBuildText context{nullptr};
    unsigned char* cursor = data;
    return ParseData(cursor, data + size, &context);
}

bool PSDS::Init(const char* path) {
    IBuffer* buffer = g_LoadDataFromFile(path, nullptr, 0, 0, nullptr, 0);
    if (buffer == nullptr) return false;
    const bool parsed = Init(buffer->GetData(), static_cast<unsigned int>(buffer->GetLength()));
    buffer->Release();
    return parsed;
}

void PSDS::Clear() {
    DestroyItems();
    // The nodes of a nested document stay in the outer arena until the outer
    // document goes; from now on this one allocates from its own, made when
    // it is first needed.
    if (m_storage.Owned()) {
        m_storage->Release();
    } else {
        m_storage = nullptr;
    }
}

CPSDSArena& PSDS::Storage() {
    CPSDSArena* storage = m_storage;
    if (storage == nullptr) {
        storage = new CPSDSArena();
        m_storage.Own(storage);
    }
    return *storage;
}

// Out of memory, the parse fails; what it stored by then stays.
bool PSDS::ParseData(unsigned char*& cursor, unsigned char* end, SPreBuildText* context) {
    return NoThrow(false, [&] {
        Storage();  // the parser carves from m_storage from its first byte on
        return CPSDSParser::Parse(*this, cursor, end, context);
    });
}

int PSDS::GetArraySize() const { return static_cast<int>(m_elements.Size()); }

int PSDS::GetMemberSize() const { return static_cast<int>(m_members.Size()); }

// Out of memory while resolving a reference, a lookup finds nothing.
PSDSItem* PSDS::GetItemInfo(int index) {
    return NoThrow(static_cast<PSDSItem*>(nullptr),
                   [&] { return CPSDSReferences::FindIndex(*this, index, 0); });
}

PSDSItem* PSDS::GetItemInfo(const char* name) {
    return NoThrow(static_cast<PSDSItem*>(nullptr),
                   [&] { return CPSDSReferences::FindName(*this, name, 0); });
}

PSDSItem* PSDS::GetVaries(const char* path) {
    return NoThrow(static_cast<PSDSItem*>(nullptr),
                   [&] { return CPSDSReferences::FindPath(*this, path, 0); });
}

PSDSItem& PSDS::Member(const char* name, size_t length) {
    SPSDSMemberNode* node = m_members.Find(name, length);
    if (node == nullptr) node = m_members.Add(Storage(), name, length);
    if (node->item.Type() == DS_REFERENCE) node->item.Commit();
    return node->item;
}

PSDSItem& PSDS::Element(int32_t index) {
    SPSDSElementNode* node = m_elements.Find(index);
    if (node == nullptr) node = m_elements.Add(Storage(), index);
    if (node->item.Type() == DS_REFERENCE) node->item.Commit();
    return node->item;
}

namespace {

// Out of memory, operator[] hands out an item that belongs to no key: one per
// thread rather than one per document, which would grow every nested
// document by an item. What is stored in it is dropped at the thread's next
// such failure, or when the thread ends.
PSDSItem& Unstored() {
    static thread_local PSDSItem unstored;
    unstored.Clear();
    return unstored;
}

}  // namespace

PSDSItem& PSDS::operator[](const int& index) {
    PSDSItem* item =
        NoThrow(static_cast<PSDSItem*>(nullptr), [&] { return &Element(index > 0 ? index : 0); });
    return item != nullptr ? *item : Unstored();
}

PSDSItem& PSDS::operator[](const char* name) {
    if (name == nullptr) name = "";
    PSDSItem* item =
        NoThrow(static_cast<PSDSItem*>(nullptr), [&] { return &Member(name, std::strlen(name)); });
    return item != nullptr ? *item : Unstored();
}

DSTYPE PSDS::GetType(int index) {
    const PSDSItem* item = GetItemInfo(index);
    return item ? item->GetType() : DS_NONE;
}

DSTYPE PSDS::GetType(const char* name) {
    const PSDSItem* item = GetItemInfo(name);
    return item ? item->GetType() : DS_NONE;
}

bool PSDS::GetBool(int index, bool defaultValue) {
    const PSDSItem* item = GetItemInfo(index);
    return item ? item->GetBool(defaultValue) : defaultValue;
}

bool PSDS::GetBool(const char* name, bool defaultValue) {
    const PSDSItem* item = GetItemInfo(name);
    return item ? item->GetBool(defaultValue) : defaultValue;
}

int PSDS::GetInt(int index, int defaultValue) {
    const PSDSItem* item = GetItemInfo(index);
    return item ? item->GetInt(defaultValue) : defaultValue;
}

int PSDS::GetInt(const char* name, int defaultValue) {
    const PSDSItem* item = GetItemInfo(name);
    return item ? item->GetInt(defaultValue) : defaultValue;
}

unsigned int PSDS::GetUint(int index, unsigned int defaultValue) {
    const PSDSItem* item = GetItemInfo(index);
    return item ? item->GetUint(defaultValue) : defaultValue;
}

unsigned int PSDS::GetUint(const char* name, unsigned int defaultValue) {
    const PSDSItem* item = GetItemInfo(name);
    return item ? item->GetUint(defaultValue) : defaultValue;
}

double PSDS::GetDouble(int index, double defaultValue) {
    const PSDSItem* item = GetItemInfo(index);
    return item ? item->GetDouble(defaultValue) : defaultValue;
}

double PSDS::GetDouble(const char* name, double defaultValue) {
    const PSDSItem* item = GetItemInfo(name);
    return item ? item->GetDouble(defaultValue) : defaultValue;
}

namespace {

// What a getter returns for an absent item: the default, and its length.
const char* AbsentText(int* length, const char* defaultText) {
    if (length) *length = defaultText ? static_cast<int>(std::strlen(defaultText)) : 0;
    return defaultText;
}

const wchar_t* AbsentText(int* length, const wchar_t* defaultText) {
    if (length) *length = defaultText ? static_cast<int>(std::wcslen(defaultText)) : 0;
    return defaultText;
}

}  // namespace

const char* PSDS::GetString(int index, int* length, const char* defaultText) {
    const PSDSItem* item = GetItemInfo(index);
    return item ? item->GetString(length, defaultText) : AbsentText(length, defaultText);
}

const char* PSDS::GetString(const char* name, int* length, const char* defaultText) {
    const PSDSItem* item = GetItemInfo(name);
    return item ? item->GetString(length, defaultText) : AbsentText(length, defaultText);
}

const wchar_t* PSDS::GetWString(int index, int* length, const wchar_t* defaultText) {
    const PSDSItem* item = GetItemInfo(index);
    return item ? item->GetWString(length, defaultText) : AbsentText(length, defaultText);
}

const wchar_t* PSDS::GetWString(const char* name, int* length, const wchar_t* defaultText) {
    const PSDSItem* item = GetItemInfo(name);
    return item ? item->GetWString(length, defaultText) : AbsentText(length, defaultText);
}

PSDS* PSDS::GetObjectW(int index) {
    PSDSItem* item = GetItemInfo(index);
    return item ? item->GetObjectW() : nullptr;
}

PSDS* PSDS::GetObjectW(const char* name) {
    PSDSItem* item = GetItemInfo(name);
    return item ? item->GetObjectW() : nullptr;
}

PSTable* PSDS::GetTable(int index) {
    PSDSItem* item = GetItemInfo(index);
    return item ? item->GetTable() : nullptr;
}

PSTable* PSDS::GetTable(const char* name) {
    PSDSItem* item = GetItemInfo(name);
    return item ? item->GetTable() : nullptr;
}

// Out of memory, the listing stops where it was.
void PSDS::ShowDebug() {
    NoThrow([&] { CPSDSTree::List(*this); });
}

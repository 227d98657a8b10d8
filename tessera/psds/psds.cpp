#include "tessera/psds.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "psds/psds_parser.h"
#include "psds/psds_references.h"
#include "tessera/io.h"
#include "tessera/ps_table.h"

PSDS::PSDS() = default;

// Items copied from parsed items keep an owner: the copy that holds them, so
// their references resolve inside the copy.
PSDS::PSDS(const PSDS& other) {
    for (const auto& member : other.m_members) {
        PSDSItem& item = m_members.emplace_hint(m_members.end(), member.first, PSDSItem())->second;
        item = member.second;
        item.m_owner = member.second.m_owner ? this : nullptr;
    }
    for (const auto& element : other.m_elements) {
        PSDSItem& item = m_elements.emplace_hint(m_elements.end(), element.first, PSDSItem())->second;
        item = element.second;
        item.m_owner = element.second.m_owner ? this : nullptr;
    }
}

// The copy is built before the old items go: other may live inside this document.
PSDS& PSDS::operator=(const PSDS& other) {
    if (&other == this) return *this;
    PSDS copy(other);
    m_members.swap(copy.m_members);
    m_elements.swap(copy.m_elements);
    for (auto& member : m_members) {
        if (member.second.m_owner) member.second.m_owner = this;
    }
    for (auto& element : m_elements) {
        if (element.second.m_owner) element.second.m_owner = this;
    }
    return *this;
}

PSDS::~PSDS() = default;

bool PSDS::Init(unsigned char* data, unsigned int size) {
    SPreBuildText context{nullptr};
    unsigned char* cursor = data;
    return ParseData(cursor, data + size, &context);
}

bool PSDS::Init(const char* path) {
    IFileData* file = g_OpenFile(path, 0);
    if (file == nullptr) return false;
    const int size = file->GetSize();
    IBuffer* buffer = size >= 0 ? _CreateBuffer(size, 1) : nullptr;
    if (buffer == nullptr) {
        file->Release();
        return false;
    }
    if (size > 0 && file->Read(buffer->GetData(), size) < size) {
        buffer->Release();
        file->Release();
        return false;
    }
    file->Release();
    buffer->SetLength(size);
    const bool parsed = Init(buffer->GetData(), static_cast<unsigned int>(buffer->GetLength()));
    buffer->Release();
    return parsed;
}

void PSDS::Clear() {
    m_members.clear();
    m_elements.clear();
}

bool PSDS::ParseData(unsigned char*& cursor, unsigned char* end, SPreBuildText* context) {
    return CPSDSParser::Parse(*this, cursor, end, context);
}

int PSDS::GetArraySize() const { return static_cast<int>(m_elements.size()); }

int PSDS::GetMemberSize() const { return static_cast<int>(m_members.size()); }

PSDSItem* PSDS::GetItemInfo(int index) { return CPSDSReferences::FindIndex(*this, index, 0); }

PSDSItem* PSDS::GetItemInfo(const char* name) { return CPSDSReferences::FindName(*this, name, 0); }

PSDSItem* PSDS::GetVaries(const char* path) { return CPSDSReferences::FindPath(*this, path, 0); }

PSDSItem& PSDS::operator[](const int& index) {
    const int32_t key = index > 0 ? index : 0;
    auto found = m_elements.lower_bound(key);
    if (found == m_elements.end() || found->first != key) {
        found = m_elements.emplace_hint(found, key, PSDSItem());
    }
    found->second.Commit();
    return found->second;
}

PSDSItem& PSDS::operator[](const char* name) {
    if (name == nullptr) name = "";
    auto found = m_members.lower_bound(name);
    if (found == m_members.end() || found->first != name) {
        found = m_members.emplace_hint(found, name, PSDSItem());
    }
    found->second.Commit();
    return found->second;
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

// Listing an item resolves it, which changes values but never adds or removes
// items, so the walks stay valid.
void PSDS::ShowDebug() {
    for (auto& element : m_elements) {
        std::printf("[%d]=", element.first);
        element.second.ShowDebug();
    }
    for (auto& member : m_members) {
        std::printf("[%s]=", member.first.c_str());
        member.second.ShowDebug();
    }
}

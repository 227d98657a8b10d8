/*
 * Implements the item that holds one value of a document: a type tag with a number, a narrow or
 * wide text, a nested document, a table or a still unresolved reference. Assigning releases the
 * old value through Clear and then sets tag and payload, so the two change together. Texts set
 * here are malloc copies owned by the item, while a value marked as in storage keeps its text in
 * memory the item must not free. The getters convert by tag and give the caller's default for
 * types they do not handle. They do not resolve references; Commit has to run first for that.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "base/c_locale.h"
#include "base/text_numbers.h"
#include "base/utf8.h"
#include "io/exception_guard.h"
#include "io/log_sink.h"
#include "psds/psds_references.h"
#include "psds/psds_tree.h"
#include "tessera/ps_table.h"
#include "tessera/psds.h"

namespace {

// Copies length units and a terminating zero with malloc; null when that fails.
template <typename Char>
Char* DuplicateText(const Char* text, int32_t length) {
    // The addition is done in size_t, so a length of 2147483647 does not overflow int.
    Char* copy = static_cast<Char*>(std::malloc((static_cast<size_t>(length) + 1) * sizeof(Char)));
    if (copy == nullptr) return nullptr;
    // Null text arrives with length 0, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length) * sizeof(Char));
    copy[length] = Char(0);
    return copy;
}

// Truncation toward zero of a double into the signed range; outside it, or NaN,
// the result is the lowest int.
int32_t TruncateToInt(double value) {
    // Written as a negated range test because every comparison with NaN is false, which sends NaN
    // into this branch. The bounds are open and one beyond the int range on the low side, so
    // -2147483648.9 still passes and truncates to -2147483648. Casting a value outside the range
    // would be undefined.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Truncation through a 64-bit integer that keeps its low 32 bits (-1.0 gives
// 4294967295); a magnitude of 2^63 or more, or NaN, gives 0.
uint32_t TruncateToUint(double value) {
    if (!(std::fabs(value) < 9223372036854775808.0)) return 0;
    // Casting a negative double straight to unsigned is undefined, hence the step through int64_t.
    // 4294967298.5 becomes 4294967298 and then 2.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

// The addresses of listings are printed whole, in hexadecimal.
void PrintAddress(const void* address, const char* label) {
    LogPrint("%llX(%s)\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)),
             label);
}

}  // namespace

// A fresh item is the integer 0, so reading it as a number gives 0 and not the caller's default.
PSDSItem::PSDSItem() : m_type(DS_INT), m_length(0), m_owner(nullptr) { m_value.bits = 0; }

// The default constructor runs first because the assignment calls Clear, which needs a valid tag
// and payload to look at.
PSDSItem::PSDSItem(const PSDSItem& other) : PSDSItem() { *this = other; }

PSDSItem::~PSDSItem() { Clear(); }

void PSDSItem::Clear() {
    // Tag, storage mark and payload are read before the reset, since the release below still
    // depends on them.
    const DSTYPE type = Type();
    const bool inStorage = InStorage();
    const auto value = m_value;
    m_type = DS_INT;
    m_length = 0;
    m_value.bits = 0;
    // Released after the fields are reset, so nothing reaches a half-released item.
    switch (static_cast<int>(type)) {
        case DS_STRING:
        case DS_REFERENCE:
        // An item whose reference is being resolved still holds the reference text, so it is
        // released like one.
        case CPSDSReferences::kResolvingType:
            if (!inStorage) std::free(value.text);
            break;
        case DS_WSTRING:
            if (!inStorage) std::free(value.wtext);
            break;
        case DS_OBJECT:
        case DS_TABLE:
            // The storage mark travels with the type, so Release can tell an object in storage
            // from one that is not.
            CPSDSTree::Release(type | (inStorage ? kInStorage : 0), value.object);
            break;
        default:
            break;
    }
}

// Clear already leaves the tag at DS_INT, so only the value remains to be set.
PSDSItem& PSDSItem::operator=(int value) {
    Clear();
    m_value.i = value;
    return *this;
}

PSDSItem& PSDSItem::operator=(unsigned int value) {
    Clear();
    m_type = DS_UINT;
    m_value.u = value;
    return *this;
}

PSDSItem& PSDSItem::operator=(double value) {
    Clear();
    m_type = DS_DOUBLE;
    m_value.d = value;
    return *this;
}

PSDSItem& PSDSItem::operator=(const char* text) {
    SetString(text, -1);
    return *this;
}

PSDSItem& PSDSItem::operator=(const wchar_t* text) {
    SetString(text, -1);
    return *this;
}

// The length is passed along, so embedded zeros survive: a three-character string with a zero in
// the middle keeps length 3, where the char pointer overload would measure 1.
PSDSItem& PSDSItem::operator=(const std::string& text) {
    SetString(text.data(), static_cast<int>(text.size()));
    return *this;
}

PSDSItem& PSDSItem::operator=(const std::wstring& text) {
    SetString(text.data(), static_cast<int>(text.size()));
    return *this;
}

// The pointer is stored as it is, without a copy, and a later Clear hands it to
// CPSDSTree::Release. The caller must not release it as well.
PSDSItem& PSDSItem::operator=(PSDS* object) {
    // Without this test, Clear would release the very object that is about to be stored.
    if (Type() == DS_OBJECT && m_value.object == object) return *this;  // already held
    Clear();
    m_type = DS_OBJECT;
    m_value.object = object;
    return *this;
}

PSDSItem& PSDSItem::operator=(PSTable* table) {
    if (Type() == DS_TABLE && m_value.table == table) return *this;  // already held
    Clear();
    m_type = DS_TABLE;
    m_value.table = table;
    return *this;
}

// The copy is made before the old value is released: the source may live
// inside the document or table this item holds. Out of memory while copying a
// document or table, the item keeps its value.
PSDSItem& PSDSItem::operator=(const PSDSItem& other) {
    if (&other == this) return *this;
    // A null document or table has nothing to copy; it goes to the switch below, which stores a
    // typed null.
    const bool nested = (other.Type() == DS_OBJECT && other.m_value.object != nullptr) ||
                        (other.Type() == DS_TABLE && other.m_value.table != nullptr);
    if (nested) {
        try {
            PSDSItem copy;
            CPSDSTree::CopyItem(copy, other);
            // This may destroy other along with the old value, so from here on only copy is read.
            Clear();
            m_type = copy.m_type;
            m_length = copy.m_length;
            m_value = copy.m_value;
            // The payload now belongs to this item. Turning copy back into a plain integer keeps
            // its destructor from releasing it a second time.
            copy.m_type = DS_INT;
            copy.m_value.bits = 0;
        } catch (...) {
        }
        return *this;
    }
    switch (static_cast<int>(other.Type())) {
        case DS_INT:
            *this = other.m_value.i;
            break;
        case DS_UINT:
            *this = other.m_value.u;
            break;
        case DS_DOUBLE:
            *this = other.m_value.d;
            break;
        case DS_STRING:
            SetString(other.m_value.text, other.m_length);
            break;
        case DS_WSTRING:
            SetString(other.m_value.wtext, other.m_length);
            break;
        case DS_REFERENCE:
        case CPSDSReferences::kResolvingType:
            SetString(other.m_value.text, other.m_length);
            // SetString tagged the text as DS_STRING. The copy becomes an ordinary reference even
            // when the source was in the middle of being resolved.
            m_type = DS_REFERENCE;
            break;
        case DS_OBJECT:
            *this = static_cast<PSDS*>(nullptr);
            break;
        case DS_TABLE:
            *this = static_cast<PSTable*>(nullptr);
            break;
        default:
            Clear();
            m_type = other.Type();
            m_length = other.m_length;
            m_value = other.m_value;
            break;
    }
    return *this;
}

// A negative length means the text is measured up to its terminating zero, and null text is stored
// as an empty string. When the allocation fails the old value is still dropped, and the item is a
// DS_STRING with null text and length 0.
void PSDSItem::SetString(const char* text, int length) {
    if (text == nullptr) length = 0;
    else if (length < 0) length = static_cast<int>(std::strlen(text));
    // Copied before Clear, because text may point into the value this item is about to release.
    char* copy = DuplicateText(text, length);
    Clear();
    m_type = DS_STRING;
    m_length = copy ? length : 0;
    m_value.text = copy;
}

// Works like the narrow overload; length counts wchar_t units, not bytes.
void PSDSItem::SetString(const wchar_t* text, int length) {
    if (text == nullptr) length = 0;
    else if (length < 0) length = static_cast<int>(std::wcslen(text));
    wchar_t* copy = DuplicateText(text, length);
    Clear();
    m_type = DS_WSTRING;
    m_length = copy ? length : 0;
    m_value.wtext = copy;
}

// A null number or an unknown kind leaves the item as the integer 0, with its old value released.
void PSDSItem::SetNumber(SFilterNumber* number) {
    if (number == nullptr) {
        Clear();
        return;
    }
    switch (number->kind) {
        case 0:
            *this = static_cast<int>(number->value.i);
            break;
        case 1:
            *this = static_cast<unsigned int>(number->value.u);
            break;
        case 2:
            *this = number->value.d;
            break;
        default:
            Clear();
            break;
    }
}

DSTYPE PSDSItem::GetType() const { return Type(); }

bool PSDSItem::GetBool(bool defaultValue) const {
    switch (Type()) {
        case DS_INT:
            return m_value.i != 0;
        case DS_UINT:
            return m_value.u != 0;
        case DS_DOUBLE:
            // Truncation comes first, so 0.9 is false, while NaN or 1e10 turns into the lowest int
            // and is true.
            return TruncateToInt(m_value.d) != 0;
        case DS_STRING:
            return m_value.text != nullptr &&
                   DecimalValue(m_value.text, m_value.text + m_length) != 0;
        default:
            return defaultValue;
    }
}

int PSDSItem::GetInt(int defaultValue) const {
    switch (Type()) {
        case DS_INT:
            return m_value.i;
        case DS_UINT:
            // The bits are kept, so 4294967295 reads as -1.
            return static_cast<int32_t>(m_value.u);
        case DS_DOUBLE:
            return TruncateToInt(m_value.d);
        case DS_STRING:
            // Null text, left by a failed copy, counts as 0 and not as the default.
            return m_value.text ? DecimalValue(m_value.text, m_value.text + m_length) : 0;
        default:
            return defaultValue;
    }
}

unsigned int PSDSItem::GetUint(unsigned int defaultValue) const {
    switch (Type()) {
        case DS_INT:
            return static_cast<uint32_t>(m_value.i);
        case DS_UINT:
            return m_value.u;
        case DS_DOUBLE:
            return TruncateToUint(m_value.d);
        case DS_STRING:
            // Text goes through a double here, unlike in GetInt, so values above the int range can
            // be read.
            return TruncateToUint(CLocaleAtof(m_value.text));
        default:
            return defaultValue;
    }
}

double PSDSItem::GetDouble(double defaultValue) const {
    switch (Type()) {
        case DS_INT:
            return m_value.i;
        case DS_UINT:
            return m_value.u;
        case DS_DOUBLE:
            return m_value.d;
        case DS_STRING:
            return CLocaleAtof(m_value.text);
        default:
            return defaultValue;
    }
}

// Numbers and wide texts are not converted; they give the default. The returned pointer refers to
// the item's own text and is good only until the item is changed or destroyed.
const char* PSDSItem::GetString(int* length, const char* defaultText) const {
    if (Type() == DS_STRING) {
        if (length) *length = m_length;
        return m_value.text ? m_value.text : "";
    }
    if (length) *length = defaultText ? static_cast<int>(std::strlen(defaultText)) : 0;
    return defaultText;
}

const wchar_t* PSDSItem::GetWString(int* length, const wchar_t* defaultText) const {
    if (Type() == DS_WSTRING) {
        if (length) *length = m_length;
        return m_value.wtext ? m_value.wtext : L"";
    }
    if (length) *length = defaultText ? static_cast<int>(std::wcslen(defaultText)) : 0;
    return defaultText;
}

// The item keeps ownership. Null can mean another type or a document item that holds null.
PSDS* PSDSItem::GetObjectW() { return Type() == DS_OBJECT ? m_value.object : nullptr; }

PSTable* PSDSItem::GetTable() { return Type() == DS_TABLE ? m_value.table : nullptr; }

// Out of memory, a reference stays unresolved (or, half resolved, is DS_INT 0).
void PSDSItem::Commit() {
    NoThrow([&] { CPSDSReferences::Resolve(*this, 0); });
}

// Out of memory, the listing stops where it was.
void PSDSItem::ShowDebug() {
    NoThrow([&] { CPSDSTree::List(*this); });
}

void PSDSItem::PrintValue() {
    switch (Type()) {
        case DS_INT:
            LogPrint("%d(INT)\n", GetInt(0));
            break;
        case DS_UINT:
            LogPrint("%u(UINT)\n", GetUint(0));
            break;
        case DS_DOUBLE: {
            // "%f" in the C locale, whatever locale the game set.
            char small[64];
            const int needed = CLocaleSnprintf(small, sizeof small, "%f", GetDouble(0));
            // The result excludes the terminating zero, so at most 63 characters fit. 1e100 needs
            // 108 (101 digits, the point and 6 decimals) and takes the branch below.
            if (needed >= 0 && static_cast<size_t>(needed) < sizeof small) {
                LogPrint("%s(Double)\n", small);
            } else {
                // One more byte for the terminating zero; a negative result leaves a buffer of a
                // single byte.
                std::string large(static_cast<size_t>(needed > 0 ? needed : 0) + 1, '\0');
                CLocaleSnprintf(&large[0], large.size(), "%f", GetDouble(0));
                LogPrint("%s(Double)\n", large.c_str());
            }
            break;
        }
        case DS_STRING:
            // Printing stops at an embedded zero, while the number in parentheses is the full
            // stored length.
            LogPrint("%s(%d)(String)\n", m_value.text ? m_value.text : "", m_length);
            break;
        case DS_WSTRING:
            // Wide text goes out as UTF-8, the encoding of the narrow stream here.
            LogPrint(
                "%s(%d)(WString)\n",
                WideToUtf8(m_value.wtext, m_value.wtext ? std::wcslen(m_value.wtext) : 0).c_str(),
                m_length);
            break;
        case DS_OBJECT:
            PrintAddress(m_value.object, "Object");
            break;
        case DS_TABLE:
            PrintAddress(m_value.table, "Table");
            break;
        default:
            // Unresolved references end up here too, as they have no case above.
            LogPrint("Error type=%d\n", static_cast<int>(Type()));
            break;
    }
}

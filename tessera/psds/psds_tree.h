#pragma once

#include <cstdint>
#include <vector>

#include "tessera/ps_table.h"
#include "tessera/psds.h"

// The walks over whole trees of documents and tables: copy, release and
// listing. The API lets a game nest documents as deep as it likes (the parser
// limits only what it reads), so none of them recurses: each keeps the
// documents and tables still to visit in a list of its own.
class CPSDSTree {
public:
    // A deep copy of from into to, an item that holds no document or table.
    // Throws std::bad_alloc; what was copied by then stays in to, whole items
    // and documents and tables that hold part of their content.
    static void CopyItem(PSDSItem& to, const PSDSItem& from);
    // The same for the items of a document, added to to's, and the cells of a
    // table, added to to's (which has none).
    static void CopyDocument(PSDS& to, const PSDS& from);
    static void CopyTable(PSTable& to, const PSTable& from);
    // operator= of documents and tables: the copy is built aside before the
    // old content goes (from may live inside it). Out of memory while building
    // it, to stays as it was; while refilling to from it, to is left empty.
    template <typename Container>
    static void Assign(Container& to, const Container& from,
                       void (*copy)(Container& to, const Container& from)) {
        bool cleared = false;
        try {
            Container aside;
            copy(aside, from);
            to.Clear();
            cleared = true;
            copy(to, aside);
        } catch (...) {
            if (cleared) to.Clear();
        }
    }

    // Destroys a document or table that an item held (type with
    // PSDSItem::kInStorage when it lives in another's storage: destroyed in
    // place, its memory left to that storage), and everything nested in it.
    // Allocates nothing.
    static void Release(int32_t type, void* value);

    // Prints the item, the document's items or the table's cells, and all
    // they hold, as their ShowDebug promises.
    static void List(PSDSItem& item);
    static void List(PSDS& document);
    static void List(PSTable& table);

    // For Release: takes a document or table out of item onto the chain
    // whose top is top (item is left DS_INT 0).
    static void TakeNested(PSDSItem& item, void*& top, int32_t& topType);
    // For PSTable's copy, one cell's item: a plain value is copied at once, a
    // document or table is made empty in to and queued.
    void Copy(PSDSItem& to, const PSDSItem& from);

private:
    struct SCopy {
        int32_t type;  // DS_OBJECT or DS_TABLE
        void* to;
        const void* from;
    };
    // One line's label: a member's name, an element's index, or a cell's row
    // and column.
    struct SEntry {
        bool cell;
        int32_t first;
        int32_t second;
        const char* name;
        PSDSItem* item;
    };
    struct SFrame {
        std::vector<SEntry> entries;
        size_t next = 0;
    };

    CPSDSTree() = default;
    static SPSDSReleaseLink& LinkOf(int32_t type, void* value);
    static SPSDSReleaseLink MakeLink(void* next, int32_t nextType);
    static void* LinkNext(const SPSDSReleaseLink& link);
    static int32_t LinkNextType(const SPSDSReleaseLink& link);
    void CopyItemsOf(PSDS& to, const PSDS& from);
    void CopyCellsOf(PSTable& to, const PSTable& from);
    void RunCopies();

    static void PrintEntries(std::vector<SFrame>& frames);
    static void PrintItem(PSDSItem& item, std::vector<SFrame>& frames);
    static SFrame FrameOf(PSDS& document);
    static SFrame FrameOf(PSTable& table);

    std::vector<SCopy> m_copies;
};

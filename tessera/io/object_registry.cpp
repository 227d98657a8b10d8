/*
 * Keeps one process-wide list of live file objects per kind, each under its own lock. Register and
 * Unregister follow an object's life. g_ClearIO empties the lists in a fixed order: section files,
 * table files, then IO files.
 */
#include "io/object_registry.h"
#include "io/exception_guard.h"

#include <cstdio>

#include <tessera/io.h>

#include "io/log_sink.h"

void CObjectRegistry::Register(CRegisteredObject* object) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_list.AddTail(object);
}

void CObjectRegistry::Unregister(CRegisteredObject* object) {
    if (object == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (object->list != nullptr) object->Unlink();
}

void CObjectRegistry::ReportLeaks() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_list.count != 0) LogPrint(m_leakMessage, static_cast<int>(m_list.count));
    // Starts again from the head on each pass, because DisposeLeaked may destroy the object or
    // unregister others, which would leave a saved next pointer stale. The mutex is recursive, so
    // such calls on this thread can take the lock again.
    for (GNode* node = m_list.First(); !GList::IsEnd(node); node = m_list.First()) {
        node->Unlink();
        static_cast<CRegisteredObject*>(node)->DisposeLeaked();
    }
}

int CObjectRegistry::Count() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_list.count;
}

// Function-local statics: ready before any other code of the library can
// create a file object, also from other translation units' initialisers.
CObjectRegistry& SectionFileRegistry() {
    static CObjectRegistry registry("Leak %d Ini file\n");
    return registry;
}

CObjectRegistry& TableFileRegistry() {
    static CObjectRegistry registry("Leak %d Table file\n");
    return registry;
}

CObjectRegistry& IOFileRegistry() {
    static CObjectRegistry registry("Leak %d IO File\n");
    return registry;
}

extern "C" TESSERA_API void g_ClearIO() {
    NoThrow([&] {
        SectionFileRegistry().ReportLeaks();
        TableFileRegistry().ReportLeaks();
        IOFileRegistry().ReportLeaks();
    });
}

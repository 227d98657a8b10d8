#pragma once

#include <mutex>

#include "io/g_list.h"

// The three process-wide registries of live file objects (IO files, section
// files, table files). Each object is linked into its kind's registry for as
// long as it exists; g_ClearIO reports and disposes of the ones never released.

// A registry element. DisposeLeaked is what g_ClearIO does to an object it
// finds still registered, after unlinking it: an IO file gets one Release, a
// section file is cleared, a table file has its contents released.
class CRegisteredObject : public GNode {
public:
    virtual void DisposeLeaked() = 0;

protected:
    CRegisteredObject() = default;
    ~CRegisteredObject() = default;
};

// The empty second base of every file object class: its memory comes from
// _Malloc and goes back with _Free.
class CMMS {};

class CObjectRegistry {
public:
    explicit CObjectRegistry(const char* leakMessage) : m_leakMessage(leakMessage) {}
    CObjectRegistry(const CObjectRegistry&) = delete;
    CObjectRegistry& operator=(const CObjectRegistry&) = delete;

    // Links the object at the tail. Thread-safe.
    void Register(CRegisteredObject* object);
    // Unlinks the object if it is still linked (g_ClearIO may have done it). Thread-safe.
    void Unregister(CRegisteredObject* object);
    // Prints the leak message when objects are left, then unlinks and disposes
    // of each, holding the lock for the whole walk.
    void ReportLeaks();

    int Count();
    std::recursive_mutex& Lock() { return m_lock; }

private:
    std::recursive_mutex m_lock;
    GList m_list;
    const char* m_leakMessage;  // printf format with one %d
};

CObjectRegistry& SectionFileRegistry();
CObjectRegistry& TableFileRegistry();
CObjectRegistry& IOFileRegistry();

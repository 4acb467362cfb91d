// Thin owners of the Windows synchronisation objects: critical section, mutex, manual-reset event.
#pragma once

#include <windows.h>

#include "xtoolkit/xstring.h"

// In-process lock; with a spin count other than 0 it spins before it sleeps.
class XCriticalSection {
public:
    explicit XCriticalSection(DWORD spinCount = 0);
    ~XCriticalSection();
    XCriticalSection(const XCriticalSection&) = delete;
    XCriticalSection& operator=(const XCriticalSection&) = delete;

    void Enter() { EnterCriticalSection(&m_section); }
    void Leave() { LeaveCriticalSection(&m_section); }
    bool TryEnter() { return TryEnterCriticalSection(&m_section) != FALSE; }
    CRITICAL_SECTION* Get() { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

// Holds a critical section for its scope.
class XCriticalSectionLock {
public:
    explicit XCriticalSectionLock(XCriticalSection& section);
    explicit XCriticalSectionLock(CRITICAL_SECTION* section);
    ~XCriticalSectionLock();
    XCriticalSectionLock(const XCriticalSectionLock&) = delete;
    XCriticalSectionLock& operator=(const XCriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION* m_section;
    bool m_locked;
};

// A Windows mutex, named (shared system-wide) or unnamed. A wait that finds the mutex abandoned by its
// previous owner has acquired it and counts as a success. The object remembers how often it acquired the
// mutex itself and gives exactly that back when it is closed, re-created or destroyed (by the thread that
// acquired it; a mutex can be released only by its owner).
class XMutex {
public:
    explicit XMutex(const wchar_t* name = nullptr);
    ~XMutex();
    XMutex(const XMutex&) = delete;
    XMutex& operator=(const XMutex&) = delete;
    XMutex(XMutex&& other) noexcept;
    XMutex& operator=(XMutex&& other) noexcept;

    // Opens the named mutex or creates it (not owned); null name = unnamed. False when it failed.
    bool Create(const wchar_t* name);
    // Creates a mutex named prefix + 32 hexadecimal digits and returns the name.
    XString CreateUnique(const wchar_t* prefix);
    void Close();

    // Waits without limit; false without a handle or when the wait failed.
    bool Lock();
    bool LockTimeout(DWORD ms);
    bool TryLock() { return LockTimeout(0); }
    void Unlock();

    HANDLE GetHandle() const { return m_handle; }
    bool IsValid() const { return m_handle != nullptr; }
    bool IsLocked() const { return m_lockCount != 0; }
    // The name already belonged to an existing mutex when this one was created.
    bool Existed() const { return m_existed; }

private:
    void ReleaseOwn();

    HANDLE m_handle;
    unsigned int m_lockCount;  // this object's own acquisitions
    DWORD m_owner;             // the thread that made them
    bool m_existed;
};

// Holds an XMutex for its scope. The mutex object must outlive the guard.
class XMutexLock {
public:
    explicit XMutexLock(XMutex& mutex);
    ~XMutexLock();
    XMutexLock(const XMutexLock&) = delete;
    XMutexLock& operator=(const XMutexLock&) = delete;

    bool IsLocked() const { return m_locked; }

private:
    HANDLE m_handle;
    bool m_locked;
};

// A manual-reset event, named (shared system-wide) or unnamed. Copies duplicate the handle, so each copy
// owns its own.
class XEvent {
public:
    explicit XEvent(const wchar_t* name = nullptr);
    XEvent(const XEvent& other);
    XEvent& operator=(const XEvent& other);
    XEvent(XEvent&& other) noexcept;
    XEvent& operator=(XEvent&& other) noexcept;
    ~XEvent();

    // Opens the named event or creates it (reset); null name = unnamed. False when it failed.
    bool Create(const wchar_t* name);
    // Takes a duplicate of the source handle (not inheritable); the source stays with its owner.
    bool Duplicate(HANDLE source);
    bool Duplicate(const XEvent& source) { return Duplicate(source.m_handle); }
    // Takes ownership of the handle.
    void Attach(HANDLE handle);
    // Gives the handle up without closing it.
    HANDLE Detach();
    // Creates an event named prefix + 32 hexadecimal digits and returns the name.
    XString CreateUnique(const wchar_t* prefix);
    void Close();

    bool Set();
    bool Reset();
    bool IsSet() const;
    // Resets a set event and sets any other; returns true when it is now set. Without a handle nothing
    // happens and the result is false.
    bool Toggle();
    bool Wait(DWORD ms) const;
    // 1 when the first is signalled (it wins when both are), 2 for the second, 0 on time-out, -1 otherwise.
    static int WaitEither(const XEvent& first, const XEvent& second, DWORD ms);

    HANDLE GetHandle() const { return m_handle; }
    bool IsValid() const { return m_handle != nullptr; }
    // The named event already existed, or the handle was duplicated or attached.
    bool Existed() const { return m_existed; }

private:
    HANDLE m_handle;
    bool m_existed;
};

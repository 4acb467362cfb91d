/*
 * Wraps Win32 critical sections, mutexes and events in objects that own them, so that scope exit,
 * re-creation and move assignment give back what was held. Named and unnamed mutexes and events
 * are made through Create, which closes the old handle first and then records whether the name was
 * already in use. XMutex counts the acquisitions made through itself, and Close returns them
 * before the handle goes. The scope guards acquire in their constructor, and their destructor
 * releases only what was really acquired.
 */
#include "xtoolkit/xsync.h"

#include "xtoolkit/xlog.h"

namespace {

// A wait on a mutex that its owner left without releasing still hands it over.
bool Acquired(DWORD result)
{
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

// The GUID text keeps the names apart; a null prefix counts as an empty one.
XString UniqueName(const wchar_t* prefix)
{
    return XString(prefix ? prefix : L"", CreateGuidText());
}

}  // namespace

// XCriticalSection

XCriticalSection::XCriticalSection(DWORD spinCount)
{
    if (spinCount != 0)
        InitializeCriticalSectionAndSpinCount(&m_section, spinCount);
    else
        InitializeCriticalSection(&m_section);
}

XCriticalSection::~XCriticalSection()
{
    DeleteCriticalSection(&m_section);
}

XCriticalSectionLock::XCriticalSectionLock(XCriticalSection& section) : XCriticalSectionLock(section.Get())
{
}

// A null section is accepted: nothing is entered, m_locked stays false and the destructor has
// nothing to leave.
XCriticalSectionLock::XCriticalSectionLock(CRITICAL_SECTION* section) : m_section(section), m_locked(false)
{
    if (m_section) {
        EnterCriticalSection(m_section);
        m_locked = true;
    }
}

XCriticalSectionLock::~XCriticalSectionLock()
{
    if (m_locked) {
        LeaveCriticalSection(m_section);
        m_locked = false;
    }
}

// XMutex

XMutex::XMutex(const wchar_t* name) : m_handle(nullptr), m_lockCount(0), m_owner(0), m_existed(false)
{
    Create(name);
}

XMutex::~XMutex()
{
    Close();
}

XMutex::XMutex(XMutex&& other) noexcept
    : m_handle(other.m_handle), m_lockCount(other.m_lockCount), m_owner(other.m_owner), m_existed(other.m_existed)
{
    // The count moves together with the handle, so the acquisitions are given back once, by the
    // new object.
    other.m_handle = nullptr;
    other.m_lockCount = 0;
    other.m_existed = false;
}

XMutex& XMutex::operator=(XMutex&& other) noexcept
{
    if (this != &other) {
        // Gives back this object's own acquisitions while its old handle, count and owner are
        // still in place.
        Close();
        m_handle = other.m_handle;
        m_lockCount = other.m_lockCount;
        m_owner = other.m_owner;
        m_existed = other.m_existed;
        other.m_handle = nullptr;
        other.m_lockCount = 0;
        other.m_existed = false;
    }
    return *this;
}

bool XMutex::Create(const wchar_t* name)
{
    Close();
    // Cleared so that an ERROR_ALREADY_EXISTS left by an earlier call is not taken for the result
    // of this one.
    SetLastError(0);
    m_handle = CreateMutexW(nullptr, FALSE, name);
    m_existed = m_handle && GetLastError() == ERROR_ALREADY_EXISTS;
    return m_handle != nullptr;
}

XString XMutex::CreateUnique(const wchar_t* prefix)
{
    XString name = UniqueName(prefix);
    Create(name);
    return name;
}

void XMutex::ReleaseOwn()
{
    // Only the acquiring thread can give the mutex back; for any other the count is simply dropped.
    const bool owner = m_owner == GetCurrentThreadId();
    // A Windows mutex is recursive and needs one release per acquisition: after two Lock calls the
    // count is 2, and the owner releases twice.
    for (; m_lockCount != 0; --m_lockCount) {
        if (owner)
            ReleaseMutex(m_handle);
    }
}

void XMutex::Close()
{
    if (!m_handle)
        return;
    // Closing a handle does not release the mutex, so the acquisitions go back first, while the
    // handle is still valid.
    ReleaseOwn();
    CloseHandle(m_handle);
    m_handle = nullptr;
}

bool XMutex::Lock()
{
    return LockTimeout(INFINITE);
}

bool XMutex::LockTimeout(DWORD ms)
{
    if (!m_handle || !Acquired(WaitForSingleObject(m_handle, ms)))
        return false;
    // Reached only after a successful wait, when this thread owns the mutex; a time-out leaves
    // count and owner as they were.
    ++m_lockCount;
    m_owner = GetCurrentThreadId();
    return true;
}

void XMutex::Unlock()
{
    if (!m_handle)
        return;
    // The count drops before the release: once released, another thread may acquire through this object.
    const bool own = m_lockCount != 0;
    if (own)
        --m_lockCount;
    // The release fails when the caller does not own the mutex, and the count is then restored:
    // called from another thread, it goes 1, 0, 1. With a count of 0 the release is still tried,
    // which can give back an acquisition made on the raw handle.
    if (!ReleaseMutex(m_handle) && own)
        ++m_lockCount;
}

// Waits on the raw handle, so the XMutex does not count this acquisition, its IsLocked does not
// show it and its Close does not release it.
XMutexLock::XMutexLock(XMutex& mutex) : m_handle(mutex.GetHandle()), m_locked(false)
{
    if (m_handle)
        m_locked = Acquired(WaitForSingleObject(m_handle, INFINITE));
}

XMutexLock::~XMutexLock()
{
    if (m_handle && m_locked)
        ReleaseMutex(m_handle);
    m_locked = false;
}

// XEvent

XEvent::XEvent(const wchar_t* name) : m_handle(nullptr), m_existed(false)
{
    Create(name);
}

XEvent::XEvent(const XEvent& other) : m_handle(nullptr), m_existed(false)
{
    Duplicate(other.m_handle);
}

XEvent& XEvent::operator=(const XEvent& other)
{
    if (this != &other)
        Duplicate(other.m_handle);
    return *this;
}

XEvent::XEvent(XEvent&& other) noexcept : m_handle(other.m_handle), m_existed(other.m_existed)
{
    other.m_handle = nullptr;
    other.m_existed = false;
}

XEvent& XEvent::operator=(XEvent&& other) noexcept
{
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        m_existed = other.m_existed;
        other.m_handle = nullptr;
        other.m_existed = false;
    }
    return *this;
}

XEvent::~XEvent()
{
    Close();
}

bool XEvent::Create(const wchar_t* name)
{
    Close();
    SetLastError(0);
    // Manual reset and initially not signalled: once set, the event stays set for later waits
    // until Reset.
    m_handle = CreateEventW(nullptr, TRUE, FALSE, name);
    m_existed = m_handle && GetLastError() == ERROR_ALREADY_EXISTS;
    return m_handle != nullptr;
}

bool XEvent::Duplicate(HANDLE source)
{
    // Duplicated before the old handle goes, so the source may be this event's own handle.
    HANDLE copy = nullptr;
    if (source) {
        HANDLE process = GetCurrentProcess();
        if (!DuplicateHandle(process, source, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            copy = nullptr;
    }
    // The old handle goes even when the source is null or the duplication failed; the object is
    // then left without a handle.
    Close();
    m_handle = copy;
    m_existed = copy != nullptr;
    return copy != nullptr;
}

void XEvent::Attach(HANDLE handle)
{
    // Attaching the handle already held must not close it, or the object would keep a dead handle.
    if (handle != m_handle)
        Close();
    m_handle = handle;
    m_existed = true;
}

HANDLE XEvent::Detach()
{
    HANDLE handle = m_handle;
    m_handle = nullptr;
    return handle;
}

XString XEvent::CreateUnique(const wchar_t* prefix)
{
    XString name = UniqueName(prefix);
    Create(name);
    return name;
}

void XEvent::Close()
{
    if (m_handle) {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }
}

bool XEvent::Set()
{
    return m_handle && SetEvent(m_handle);
}

bool XEvent::Reset()
{
    return m_handle && ResetEvent(m_handle);
}

bool XEvent::IsSet() const
{
    // A time-out of 0 polls without blocking, and a successful wait on a manual-reset event leaves
    // it set.
    return m_handle && WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0;
}

bool XEvent::Toggle()
{
    if (!m_handle)
        return false;
    if (IsSet()) {
        Reset();
        return false;
    }
    return Set();
}

bool XEvent::Wait(DWORD ms) const
{
    return m_handle && WaitForSingleObject(m_handle, ms) == WAIT_OBJECT_0;
}

int XEvent::WaitEither(const XEvent& first, const XEvent& second, DWORD ms)
{
    // A null handle in either place makes the whole wait fail, so the result is -1 even when the
    // other event is set.
    const HANDLE handles[2] = {first.m_handle, second.m_handle};
    switch (WaitForMultipleObjects(2, handles, FALSE, ms)) {
    case WAIT_OBJECT_0:
        return 1;
    case WAIT_OBJECT_0 + 1:
        return 2;
    case WAIT_TIMEOUT:
        return 0;
    default:
        return -1;
    }
}

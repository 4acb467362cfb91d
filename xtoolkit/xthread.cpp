#include "xtoolkit/xthread.h"

#include <process.h>

#include <memory>
#include <vector>

namespace {

// What the new thread receives; it frees the block.
struct StartBlock {
    XThreadFunction function;
    void* argument;
    XThread::Callable* callable;  // owned; set instead of function by StartFunction
    HANDLE stopEvent;             // the thread's own duplicate of the stop event
    HMODULE module;               // the reference that keeps this code loaded while the thread runs
};

void FreeStartBlock(StartBlock* block)
{
    delete block->callable;
    if (block->stopEvent)
        CloseHandle(block->stopEvent);
    if (block->module)
        FreeLibrary(block->module);
    delete block;
}

unsigned __stdcall ThreadProcedure(void* parameter)
{
    StartBlock* block = static_cast<StartBlock*>(parameter);
    HMODULE module = block->module;
    {
        XEvent stopEvent;
        stopEvent.Attach(block->stopEvent);  // null when the event could not be made: waits then fail
        block->stopEvent = nullptr;
        if (block->callable) {
            try {
                block->callable->Run(stopEvent);
            } catch (...) {
            }
        } else {
            block->function(stopEvent, block->argument);
        }
    }
    block->module = nullptr;
    FreeStartBlock(block);
    // The module may go away with this reference, so nothing of it may run after the call.
    if (module)
        FreeLibraryAndExitThread(module, 0);
    return 0;
}

// The module-wide list of detached threads. At unload it only signals and closes: a running detached
// thread holds a module reference, so the module unloads either when none runs or when the process ends.
class DetachedRegistry {
public:
    ~DetachedRegistry()
    {
        for (auto& thread : m_threads) {
            thread->SignalStop(false);
            thread->Close();
        }
    }

    XCriticalSection& Lock() { return m_lock; }
    std::vector<std::unique_ptr<XThread>>& Threads() { return m_threads; }
    bool ShuttingDown() const { return m_shuttingDown; }
    void SetShuttingDown() { m_shuttingDown = true; }

    // Under the lock.
    void RemoveFinished()
    {
        size_t kept = 0;
        for (size_t i = 0; i < m_threads.size(); ++i) {
            if (!m_threads[i]->IsFinished()) {
                if (kept != i)
                    m_threads[kept] = std::move(m_threads[i]);
                ++kept;
            }
        }
        m_threads.resize(kept);
    }

private:
    XCriticalSection m_lock;
    std::vector<std::unique_ptr<XThread>> m_threads;
    bool m_shuttingDown = false;
};

DetachedRegistry& Registry()
{
    static DetachedRegistry registry;
    return registry;
}

typedef HRESULT(WINAPI* SetThreadDescriptionFn)(HANDLE, PCWSTR);

SetThreadDescriptionFn FindSetThreadDescription()
{
    for (const wchar_t* dll : {L"KernelBase.dll", L"kernel32.dll"}) {
        HMODULE module = GetModuleHandleW(dll);
        if (!module)
            continue;
        FARPROC proc = GetProcAddress(module, "SetThreadDescription");
        if (proc)
            return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(proc));
    }
    return nullptr;
}

}  // namespace

XThread::XThread() : m_thread(nullptr), m_stopTimeout(0), m_suspended(false)
{
}

XThread::XThread(XThreadFunction function, void* argument, bool startSuspended, uint32_t stopTimeout) : XThread()
{
    Start(function, argument, startSuspended, stopTimeout);
}

XThread::~XThread()
{
    Stop();
}

bool XThread::Start(XThreadFunction function, void* argument, bool startSuspended, uint32_t stopTimeout)
{
    if (!function) {
        Stop();
        return false;
    }
    return StartBody(function, argument, nullptr, startSuspended, stopTimeout);
}

bool XThread::StartBody(XThreadFunction function, void* argument, Callable* callable, bool startSuspended,
                        uint32_t stopTimeout)
{
    Stop();
    m_suspended = false;
    m_stopTimeout = stopTimeout;
    StartBlock* block = new (std::nothrow) StartBlock();
    if (!block) {
        delete callable;
        return false;
    }
    block->function = function;
    block->argument = argument;
    block->callable = callable;

    // A name taken by an event of another run (or another process) is skipped; two starts within one
    // tick get different names. The thread gets a handle of its own rather than the name, so the event
    // it watches is this one whatever happens to the name.
    DWORD tick = GetTickCount();
    for (DWORD attempt = 0;;) {
        m_stopEventName.Format(L"TRDEVTQ-%d", static_cast<int>(tick));
        m_stopEvent.Create(m_stopEventName);
        if (!m_stopEvent.Existed())
            break;
        ++attempt;
        tick = GetTickCount() + attempt;
    }

    HANDLE process = GetCurrentProcess();
    if (!m_stopEvent.IsValid() ||
        !DuplicateHandle(process, m_stopEvent.GetHandle(), process, &block->stopEvent, 0, FALSE, DUPLICATE_SAME_ACCESS))
        block->stopEvent = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&ThreadProcedure)), &block->module))
        block->module = nullptr;

    const uintptr_t thread =
        _beginthreadex(nullptr, 0, ThreadProcedure, block, startSuspended ? CREATE_SUSPENDED : 0, nullptr);
    if (thread == 0) {
        FreeStartBlock(block);
        return false;
    }
    m_thread = reinterpret_cast<HANDLE>(thread);
    m_suspended = startSuspended;
    return true;
}

void XThread::Resume()
{
    if (m_thread && m_suspended) {
        ResumeThread(m_thread);
        m_suspended = false;
    }
}

void XThread::SignalStop(bool wait)
{
    if (!m_thread)
        return;
    Resume();
    m_stopEvent.Set();
    if (!wait)
        return;
    if (WaitForSingleObject(m_thread, m_stopTimeout ? m_stopTimeout : INFINITE) != WAIT_OBJECT_0) {
        // Kept from a body that ignores its stop event; it stays suspended for good.
        SuspendThread(m_thread);
        m_suspended = true;
    }
}

void XThread::Stop()
{
    if (!m_thread)
        return;
    SignalStop(true);
    CloseHandle(m_thread);
    m_thread = nullptr;
    m_stopEvent.Close();
}

void XThread::Close()
{
    if (m_thread) {
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    m_stopEvent.Close();
    m_suspended = false;
}

bool XThread::Wait(DWORD ms) const
{
    return !m_thread || WaitForSingleObject(m_thread, ms) == WAIT_OBJECT_0;
}

bool XThread::SetPriority(int priority)
{
    return m_thread && SetThreadPriority(m_thread, priority);
}

void XThread::RunDetachedCallable(Callable* callable)
{
    DetachedRegistry& registry = Registry();
    XCriticalSectionLock lock(registry.Lock());
    if (registry.ShuttingDown())
        ExitProcess(0);
    registry.RemoveFinished();
    std::unique_ptr<XThread> thread(new XThread());
    thread->StartBody(nullptr, nullptr, callable, false, 0);
    registry.Threads().push_back(std::move(thread));
}

void XThread::WaitAllDetached(DWORD ms)
{
    DetachedRegistry& registry = Registry();
    // Own duplicates: the registry's objects may go while this waits (another call, the module's unload).
    std::vector<HANDLE> handles;
    {
        XCriticalSectionLock lock(registry.Lock());
        registry.SetShuttingDown();
        registry.RemoveFinished();
        HANDLE process = GetCurrentProcess();
        for (auto& thread : registry.Threads()) {
            HANDLE copy = nullptr;
            if (thread->GetHandle() &&
                DuplicateHandle(process, thread->GetHandle(), process, &copy, SYNCHRONIZE, FALSE, 0))
                handles.push_back(copy);
        }
    }
    // WaitForMultipleObjects takes at most 64 handles; the groups share the time.
    const DWORD start = GetTickCount();
    for (size_t first = 0; first < handles.size(); first += MAXIMUM_WAIT_OBJECTS) {
        const size_t count = handles.size() - first < MAXIMUM_WAIT_OBJECTS ? handles.size() - first : MAXIMUM_WAIT_OBJECTS;
        DWORD left = INFINITE;
        if (ms != INFINITE) {
            const DWORD elapsed = GetTickCount() - start;
            left = elapsed < ms ? ms - elapsed : 0;
        }
        if (WaitForMultipleObjects(static_cast<DWORD>(count), &handles[first], TRUE, left) == WAIT_TIMEOUT)
            ExitProcess(static_cast<UINT>(-1));
    }
    for (HANDLE handle : handles)
        CloseHandle(handle);
}

bool SetCurrentThreadName(const wchar_t* name)
{
    return SetThreadName(GetCurrentThread(), name);
}

bool SetThreadName(HANDLE thread, const wchar_t* name)
{
    static const SetThreadDescriptionFn setDescription = FindSetThreadDescription();
    return setDescription && thread && name && SUCCEEDED(setDescription(thread, name));
}

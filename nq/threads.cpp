/*
 * Runs functions on Windows threads and lets them be asked to give up through one current aborter
 * per thread. A thread-local slot holds that aborter; scope objects replace it and put the old one
 * back, and checkAbort, isAborted and runAbortable read it. A new thread receives a heap box that
 * it frees itself, plus a reference on this module that it gives up as it ends. A thread object
 * makes its own stop signal current around run, so signalling and then joining is how a run is
 * ended early. What the started functions throw is dropped at the thread's edge.
 */
#include "nq/threads.h"

#include <process.h>

#include <memory>
#include <utility>

#include "nq/encoding.h"
#include "nq/errors.h"

namespace Nq {

namespace {

// The thread-local pointer to each thread's current aborter.
class currentAborterSlot {
public:
    currentAborterSlot() : index_(TlsAlloc()) {}
    ~currentAborterSlot()
    {
        if (index_ != TLS_OUT_OF_INDEXES)
            TlsFree(index_);
    }

    aborter* get() const
    {
        if (index_ == TLS_OUT_OF_INDEXES)
            return nullptr;
        // TlsGetValue clears the last error, which the caller may be about to read.
        const DWORD lastError = GetLastError();
        void* value = TlsGetValue(index_);
        SetLastError(lastError);
        return static_cast<aborter*>(value);
    }

    // Throws when there is no slot, while get merely reports no aborter: a scope must not run its
    // code with an aborter that was never installed.
    void set(aborter* a)
    {
        if (index_ == TLS_OUT_OF_INDEXES || !TlsSetValue(index_, a))
            throwDefault<bug_check>();
    }

private:
    DWORD index_;
};

// The priority constructs the slot before this module's ordinary globals and destroys it after
// them, so their constructors and destructors can already use aborters.
__attribute__((init_priority(102))) currentAborterSlot g_current;

// A reference on the module that holds this code, which a thread running it releases as it ends; null
// when it cannot be had.
HMODULE referenceOwnModule()
{
    HMODULE module = nullptr;
    // Without a flag that leaves the count unchanged, this call adds a reference, so the code
    // stays mapped while the thread runs.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&referenceOwnModule)), &module))
        return nullptr;
    return module;
}

void releaseModule(HMODULE module)
{
    if (module)
        FreeLibrary(module);
}

// Ends the calling thread; nothing of this module may run after the release.
void exitThread(HMODULE module)
{
    // FreeLibraryAndExitThread does not return, so a caller's destructors would not run; callers
    // free what they own first. With a null module, control comes back and the thread ends by
    // returning.
    if (module)
        FreeLibraryAndExitThread(module, 0);
}

void disposeFunctionBox(void* box)
{
    delete static_cast<std::function<void()>*>(box);
}

// What a thread object's new thread receives; it frees the box.
struct startBox {
    thread* self;
    void* argument;
    // Frees the argument if run never received it; null when the argument is not the thread's to
    // free.
    void (*dispose)(void*);
    HMODULE module;
};

// What a detached thread receives and frees.
struct detachedBox {
    std::function<void()> function;
    HMODULE module;
};

unsigned __stdcall detachedRoutine(void* parameter)
{
    detachedBox* box = static_cast<detachedBox*>(parameter);
    const HMODULE module = box->module;
    try {
        box->function();
    } catch (...) {
    }
    delete box;
    exitThread(module);
    return 0;
}

void CALLBACK apcRoutine(ULONG_PTR parameter)
{
    std::unique_ptr<std::function<void()>> function(reinterpret_cast<std::function<void()>*>(parameter));
    try {
        (*function)();
    } catch (...) {
    }
}

typedef HRESULT(WINAPI* setThreadDescriptionFn)(HANDLE, PCWSTR);

// Looked up at run time because older Windows versions lack the function; with a null result,
// naming threads does nothing.
setThreadDescriptionFn findSetThreadDescription()
{
    for (const wchar_t* name : {L"KernelBase.dll", L"kernel32.dll"}) {
        HMODULE module = GetModuleHandleW(name);
        if (!module)
            continue;
        if (FARPROC proc = GetProcAddress(module, "SetThreadDescription"))
            return reinterpret_cast<setThreadDescriptionFn>(reinterpret_cast<void*>(proc));
    }
    return nullptr;
}

} // namespace

aborter* aborter::current()
{
    return g_current.get();
}

HANDLE aborter::currentHandle(HANDLE defaultHandle)
{
    aborter* a = g_current.get();
    return a ? a->handle() : defaultHandle;
}

void checkAbort()
{
    aborter* a = g_current.get();
    if (a && a->isSignalled())
        throwDefault<user_abort>();
}

void checkAbort(const aborter& a)
{
    if (a.isSignalled())
        throwDefault<user_abort>();
}

bool isAborted()
{
    aborter* a = g_current.get();
    return a && a->isSignalled();
}

aborterScope::aborterScope(aborter& a) : aborterScope(&a)
{
}

// The check comes before the switch, so a signalled aborter throws user_abort with the previous
// one still current. A null aborter is installed too and hides the outer one.
aborterScope::aborterScope(aborter* a) : previous_(g_current.get())
{
    if (a)
        checkAbort(*a);
    g_current.set(a);
}

aborterScope::~aborterScope()
{
    g_current.set(previous_);
}

noAbortScope::noAbortScope() : previous_(g_current.get())
{
    g_current.set(nullptr);
}

noAbortScope::~noAbortScope()
{
    g_current.set(previous_);
}

void runWithAborter(aborter& a, const std::function<void()>& function)
{
    runWithAborter(&a, function);
}

void runWithAborter(aborter* a, const std::function<void()>& function)
{
    aborterScope scope(a);
    function();
}

// A plain nullptr would fit both the aborter pointer and the HANDLE overload; this one settles the
// call.
void runWithAborter(std::nullptr_t, const std::function<void()>& function)
{
    runWithAborter(static_cast<aborter*>(nullptr), function);
}

void runWithAborter(HANDLE event, const std::function<void()>& function)
{
    aborter temporary(event, handleUse::duplicate);
    runWithAborter(&temporary, function);
}

// Leaves the current aborter in place, unlike the null form, which hides it.
void runWithAborter(const std::function<void()>& function)
{
    function();
}

void runAbortable(const std::function<void(const bool& killed)>& function)
{
    aborter* a = g_current.get();
    if (!a) {
        const bool never = false;
        function(never);
        return;
    }
    // The switch is written once, by the timer thread, and read by the function on every poll.
    std::shared_ptr<bool> killSwitch = std::make_shared<bool>(false);
    // The callback shares ownership of the flag, so the flag outlives this call if the callback
    // still holds it.
    const std::shared_ptr<onLeaving> registration =
        a->onSignalled([killSwitch] { __atomic_store_n(killSwitch.get(), true, __ATOMIC_RELEASE); }, false);
    function(*killSwitch);
    // The function gives up by simply returning, so the abort becomes an exception here. A signal
    // that arrives after its last poll throws as well, even if the work was finished.
    if (__atomic_load_n(killSwitch.get(), __ATOMIC_ACQUIRE))
        throwDefault<user_abort>();
}

HANDLE startThread(threadRoutine routine, void* argument, unsigned* threadId, threadPriority priority)
{
    // Created suspended so that the priority and the thread id are in place before the routine's
    // first instruction.
    const uintptr_t handle = _beginthreadex(nullptr, 0, routine, argument, CREATE_SUSPENDED, threadId);
    if (handle == 0)
        throwDefault<bug_check>();
    HANDLE thread = reinterpret_cast<HANDLE>(handle);
    SetThreadPriority(thread, static_cast<int>(priority));
    ResumeThread(thread);
    return thread;
}

thread::thread(std::string name)
    : name_(std::move(name)), handle_(nullptr), threadId_(0), running_(false), ended_(false)
{
}

// By now a derived class's part is gone, so a class that overrides run has to signal and join in
// its own destructor, as threadEx does.
thread::~thread()
{
    if (running_) {
        stopSignal_.signal();
        join();
    }
}

void thread::start(threadPriority priority, void* argument)
{
    startWith(priority, argument, nullptr);
}

void thread::startWith(threadPriority priority, void* argument, void (*dispose)(void*))
{
    // An earlier run is stopped and joined first. The reset must follow the join, or the old run
    // could miss its stop request.
    stopSignal_.signal();
    join();
    stopSignal_.reset();
    ended_.store(false, std::memory_order_relaxed);
    startBox* box = new startBox{this, argument, dispose, referenceOwnModule()};
    try {
        handle_ = startThread(&thread::routine, box, &threadId_, priority);
    } catch (...) {
        // No thread took the box, so the module reference, the box and the argument are released
        // here; after a successful start that is up to routine.
        releaseModule(box->module);
        delete box;
        if (dispose)
            dispose(argument);
        throw;
    }
    running_ = true;
}

unsigned __stdcall thread::routine(void* parameter)
{
    startBox* box = static_cast<startBox*>(parameter);
    thread* const self = box->self;
    void* argument = box->argument;
    void (*const dispose)(void*) = box->dispose;
    const HMODULE module = box->module;
    delete box;
    try {
        if (!self->name_.empty())
            setCurrentThreadName(self->name_);
        // If the stop signal is already set, this throws, run is skipped and the argument is
        // disposed of below.
        aborterScope scope(self->stopSignal_);
        void* taken = argument;
        // From here run owns the argument; clearing it prevents a second free if run throws.
        argument = nullptr;
        self->run(taken);
    } catch (...) {
    }
    if (argument && dispose)
        dispose(argument);
    // The last touch of the object: its owner may detach and destroy it from here on.
    self->ended_.store(true, std::memory_order_release);
    exitThread(module);
    return 0;
}

void thread::run(void*)
{
}

void thread::join()
{
    if (!running_)
        return;
    raisePriorityToCaller();
    // This wait does not watch the caller's aborter: it lasts until the thread ends.
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
    threadId_ = 0;
    running_ = false;
}

// Does not signal a stop. The thread goes on using the object until it sets ended_, so the object
// must live at least that long.
void thread::detach()
{
    if (!running_)
        return;
    CloseHandle(handle_);
    handle_ = nullptr;
    threadId_ = 0;
    running_ = false;
}

void thread::raisePriorityToCaller()
{
    if (!handle_)
        return;
    const int caller = GetThreadPriority(GetCurrentThread());
    const int own = GetThreadPriority(handle_);
    // Only ever raises: a caller at 2 lifts a thread at 0 to 2, a caller at -1 leaves it at 0.
    // This keeps an urgent caller from waiting on a starved thread.
    if (caller != THREAD_PRIORITY_ERROR_RETURN && own != THREAD_PRIORITY_ERROR_RETURN && caller > own)
        SetThreadPriority(handle_, caller);
}

bool thread::isCurrent() const
{
    // join and detach zero the id, so a later thread that is given the same id by the system is
    // not mistaken for this one.
    return threadId_ != 0 && threadId_ == GetCurrentThreadId();
}

threadEx::~threadEx()
{
    stopSignal().signal();
    join();
}

void threadEx::start(threadPriority priority, std::function<void()> function)
{
    startWith(priority, new std::function<void()>(std::move(function)), &disposeFunctionBox);
}

void threadEx::run(void* box)
{
    std::unique_ptr<std::function<void()>> function(static_cast<std::function<void()>*>(box));
    (*function)();
}

void runDetached(threadPriority priority, std::function<void()> function)
{
    detachedBox* box = new detachedBox{std::move(function), referenceOwnModule()};
    try {
        // Closing the handle does not end the thread; it only gives up the means to wait for it.
        CloseHandle(startThread(&detachedRoutine, box, nullptr, priority));
    } catch (...) {
        releaseModule(box->module);
        delete box;
        throw;
    }
}

void runDetached(std::function<void()> function)
{
    runDetached(threadPriority::normal, std::move(function));
}

// The function runs when the target thread next waits alertably. If queueing fails, it is dropped
// without notice.
void queueApc(HANDLE thread, std::function<void()> function)
{
    std::function<void()>* box = new std::function<void()>(std::move(function));
    if (!QueueUserAPC(&apcRoutine, thread, reinterpret_cast<ULONG_PTR>(box)))
        delete box;
}

void setThreadDescription(HANDLE thread, const wchar_t* name)
{
    static const setThreadDescriptionFn setDescription = findSetThreadDescription();
    if (setDescription)
        setDescription(thread, name);
}

void setCurrentThreadName(const std::string& name)
{
    setThreadDescription(GetCurrentThread(), toUtf16(name).c_str());
}

HANDLE currentThread()
{
    // A pseudo-handle that means whichever thread uses it: it needs no closing and is no use for
    // naming this thread to another.
    return GetCurrentThread();
}

threadPriority currentThreadPriority()
{
    return static_cast<threadPriority>(GetThreadPriority(GetCurrentThread()));
}

void setCurrentThreadPriority(threadPriority priority)
{
    SetThreadPriority(GetCurrentThread(), static_cast<int>(priority));
}

threadPriorityScope::threadPriorityScope(threadPriority priority) : previous_(currentThreadPriority())
{
    setCurrentThreadPriority(priority);
}

threadPriorityScope::~threadPriorityScope()
{
    setCurrentThreadPriority(previous_);
}

} // namespace Nq

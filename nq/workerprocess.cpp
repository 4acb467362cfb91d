/*
 * Runs a child process with its standard handles connected to pipes, and moves data through those
 * pipes with time-outs and abort. start checks the launch record, closes the previous child, puts
 * the parent's pipe ends into the three stream members and hands the child's ends to
 * CreateProcessW through an explicit handle list. Stream reads and writes are cut into pieces,
 * each one an overlapped request that finishPending completes or cancels. The plain functions do
 * the same job for handles opened without overlapped mode. close shuts the pipes before it waits
 * for the child, since the closed pipes are what tells the child to finish.
 */
#include "nq/workerprocess.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

#include "nq/base64.h"
#include "nq/encoding.h"
#include "nq/errors.h"
#include "nq/file_win32.h"
#include "nq/threads.h"
#include "nq/time.h"
#include "nq/waitables.h"

namespace Nq {

namespace {

bool isValid(HANDLE handle)
{
    // CreateEventW reports failure with null, CreateFileW and CreateNamedPipeW with
    // INVALID_HANDLE_VALUE; both count as no handle.
    return handle && handle != INVALID_HANDLE_VALUE;
}

// The one owner of a handle; closing keeps the last error.
class ownedHandle {
public:
    ownedHandle() = default;
    explicit ownedHandle(HANDLE handle) : handle_(handle) {}
    ~ownedHandle() { reset(); }
    ownedHandle(const ownedHandle&) = delete;
    ownedHandle& operator=(const ownedHandle&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return isValid(handle_); }
    // Gives up ownership without closing; the caller has to close the handle from then on.
    HANDLE release()
    {
        const HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset(HANDLE handle = nullptr)
    {
        if (isValid(handle_)) {
            const DWORD error = GetLastError();
            CloseHandle(handle_);
            SetLastError(error);
        }
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

HANDLE newManualEvent()
{
    // Manual-reset, so the event stays set after the wait in finishPending and GetOverlappedResult
    // can still find it signalled.
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// The given event, or a temporary one that lives as long as this object.
class requestEvent {
public:
    explicit requestEvent(HANDLE event)
    {
        // A null event is allowed, so a stream whose own event could not be created still works,
        // with a temporary one for each call.
        if (!event) {
            temporary_.reset(newManualEvent());
            if (!temporary_)
                throwLastError();
            event = temporary_.get();
        }
        event_ = event;
    }
    HANDLE get() const { return event_; }

private:
    ownedHandle temporary_;
    HANDLE event_;
};

OVERLAPPED overlappedAt(uint64_t offset, HANDLE event)
{
    OVERLAPPED overlapped = {};
    // The 64-bit offset is split into halves: 0x100000005 gives Offset 5 and OffsetHigh 1. Pipes
    // ignore both.
    overlapped.Offset = DWORD(offset);
    overlapped.OffsetHigh = DWORD(offset >> 32);
    overlapped.hEvent = event;
    return overlapped;
}

bool isEndOfData(DWORD code)
{
    // A file reports the first code when read past its end, a pipe the second once its other end
    // is closed. Readers turn both into a count of 0.
    return code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE;
}

// How a pending request ended.
struct completion_t {
    bool succeeded;
    DWORD bytes;
    DWORD error;  // when it failed
};

// Waits for a pending request with the aborter and the time-out. When the wait ends otherwise, the
// request is cancelled and waited for: one that completed meanwhile is returned as such, one that
// really ended cancelled throws the reason.
completion_t finishPending(HANDLE handle, OVERLAPPED& overlapped, uint32_t timeoutMs)
{
    // The request's event comes first, so a request that is already complete wins over an abort
    // signalled at the same time.
    HANDLE handles[2] = {overlapped.hEvent, aborter::currentHandle()};
    const DWORD count = handles[1] ? 2 : 1;
    const DWORD waited = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    // Cancelling only asks for the end of this one request; other requests on the handle go on.
    if (waited != WAIT_OBJECT_0)
        CancelIoEx(handle, &overlapped);
    completion_t done = {};
    // Waits until the request has really ended, even after a cancel. The system may write to the
    // buffer and to overlapped until then, and overlapped lives on the caller's stack.
    done.succeeded = GetOverlappedResult(handle, &overlapped, &done.bytes, TRUE) != 0;
    if (!done.succeeded)
        done.error = GetLastError();
    // After a cancel, a request that still succeeded keeps its bytes, and one that failed for its
    // own reason, such as a broken pipe, keeps that error. Only a request ended by the cancel goes
    // on to the throws below.
    if (waited == WAIT_OBJECT_0 || done.succeeded || done.error != ERROR_OPERATION_ABORTED)
        return done;
    if (waited == WAIT_OBJECT_0 + 1)
        throwDefault<user_abort>();
    if (waited == WAIT_TIMEOUT)
        throwDefault<network_error_timeout>();
    throwDefault<file_access_error>();
}

const uint8_t* advance(const void* buffer, size_t count)
{
    return static_cast<const uint8_t*>(buffer) + count;
}

uint8_t* advance(void* buffer, size_t count)
{
    return static_cast<uint8_t*>(buffer) + count;
}

uint32_t pieceOf(size_t rest)
{
    // One request takes a 32-bit length, so a larger size_t is cut to maxIoPiece before it is
    // narrowed.
    return uint32_t(std::min(rest, maxIoPiece));
}

size_t readPieces(HANDLE handle, void* buffer, size_t length, uint64_t& offset, uint32_t timeoutMs, HANDLE event)
{
    // One event serves all pieces, so a temporary one is created once and not for each request.
    const requestEvent request(event);
    size_t done = 0;
    // A request may return less than asked: for 10 bytes, a pipe can give 4 and then 6, and the
    // second read goes to buffer + 4. The loop ends early only at the end of the data. The
    // time-out starts anew with each request, and offset has counted the finished ones if a later
    // one throws.
    while (done < length) {
        const size_t n = overlappedRead(handle, request.get(), offset, advance(buffer, done), pieceOf(length - done),
                                        timeoutMs);
        if (n == 0)
            break;
        done += n;
        offset += n;
    }
    return done;
}

void writePieces(HANDLE handle, const void* buffer, size_t length, uint64_t& offset, uint32_t timeoutMs,
                 HANDLE event)
{
    const requestEvent request(event);
    size_t done = 0;
    while (done < length) {
        const uint32_t piece = pieceOf(length - done);
        overlappedWrite(handle, request.get(), offset, advance(buffer, done), piece, timeoutMs);
        // overlappedWrite either writes the whole piece or throws, so the full piece can be added
        // without a returned count.
        done += piece;
        offset += piece;
    }
}

[[noreturn]] void throwPipeCreationFailure()
{
    throw std::runtime_error("pipe creation failure");
}

[[noreturn]] void throwStartFailure()
{
    throw std::runtime_error("could not start the worker process");
}

// Both pipe makers: the server end (the parent's, overlapped, not inheritable) and the client end (the
// child's, inheritable).
void createPipe(const std::wstring& name, bool childWrites, HANDLE& parentEnd, HANDLE& childEnd)
{
    const wchar_t* pipeName = windowsPath(name).c_str();
    // The direction is the parent's: a child that writes needs an inbound server end.
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if a pipe of this name already exists.
    const DWORD openMode =
        (childWrites ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED;
    const DWORD pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    ownedHandle server(CreateNamedPipeW(pipeName, openMode, pipeMode, 1, 65536, 65536, 0, nullptr));
    if (!server)
        throwPipeCreationFailure();
    // Only the child's end is inheritable. If the child also held the parent's end of its input
    // pipe, closing that end here would not give it an end of data.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    // Fails when anyone else has opened the one instance first.
    ownedHandle client(CreateFileW(pipeName, childWrites ? GENERIC_WRITE : GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!client)
        throwPipeCreationFailure();
    // Both ends are handed over only after both exist; on a failure the caller's handles are
    // unchanged and the guards close what was opened. The client is already connected, so no
    // ConnectNamedPipe call is needed.
    parentEnd = server.release();
    childEnd = client.release();
}

// A console handle of older Windows (the two low bits set, a character device) is no kernel handle and
// cannot be listed; the console passes it on by itself.
bool isConsolePseudoHandle(HANDLE handle)
{
    return (uintptr_t(handle) & 3) == 3 && GetFileType(handle) == FILE_TYPE_CHAR;
}

void appendQuoted(std::string& out, const std::string& arg)
{
    // An argument without blanks or quotes goes in as it is. An empty one needs its quotes, or it
    // would vanish from the command line and shift those after it.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        out += arg;
        return;
    }
    out += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except before a quote, the closing one included.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    out += '"';
}

} // namespace

size_t overlappedRead(HANDLE handle, HANDLE event, uint64_t offset, void* buffer, uint32_t length, uint32_t timeoutMs)
{
    // An abort that is already signalled throws before a request is started, so there is nothing
    // to cancel.
    checkAbort();
    if (length == 0)
        return 0;
    const requestEvent request(event);
    OVERLAPPED overlapped = overlappedAt(offset, request.get());
    // A caller's event may still be set from its previous request.
    ResetEvent(overlapped.hEvent);
    SetLastError(0);
    completion_t done = {};
    // The request can finish at once even on an overlapped handle. The byte count is still taken
    // from overlapped, as ReadFile is given no place to store it.
    if (ReadFile(handle, buffer, length, nullptr, &overlapped)) {
        done.succeeded = GetOverlappedResult(handle, &overlapped, &done.bytes, FALSE) != 0;
        done.error = done.succeeded ? 0 : GetLastError();
    } else {
        const DWORD code = GetLastError();
        if (isEndOfData(code))
            return 0;
        // ERROR_IO_PENDING is the normal answer of a request still under way; any other code means
        // that none was started.
        if (code != ERROR_IO_PENDING)
            win32ErrorToException(code);
        done = finishPending(handle, overlapped, timeoutMs);
    }
    if (done.succeeded)
        return done.bytes;
    if (isEndOfData(done.error))
        return 0;
    win32ErrorToException(done.error);
}

void overlappedWrite(HANDLE handle, HANDLE event, uint64_t offset, const void* buffer, uint32_t length,
                     uint32_t timeoutMs)
{
    checkAbort();
    if (length == 0)
        return;
    const requestEvent request(event);
    OVERLAPPED overlapped = overlappedAt(offset, request.get());
    ResetEvent(overlapped.hEvent);
    SetLastError(0);
    completion_t done = {};
    if (WriteFile(handle, buffer, length, nullptr, &overlapped)) {
        done.succeeded = GetOverlappedResult(handle, &overlapped, &done.bytes, FALSE) != 0;
        done.error = done.succeeded ? 0 : GetLastError();
    } else {
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING)
            win32ErrorToException(code);
        done = finishPending(handle, overlapped, timeoutMs);
    }
    if (!done.succeeded)
        win32ErrorToException(done.error);
    // A short write is an error, which lets writePieces count whole pieces.
    if (done.bytes != length)
        throwDefault<file_access_error>();
}

size_t overlappedReadAll(HANDLE handle, void* buffer, size_t length, uint32_t timeoutMs, HANDLE event)
{
    // The offset starts at 0 on each call. Pipes ignore it, but on a file two calls in a row would
    // read the same bytes; overlappedReadAt carries the position on.
    uint64_t offset = 0;
    return readPieces(handle, buffer, length, offset, timeoutMs, event);
}

void overlappedWriteAll(HANDLE handle, const void* buffer, size_t length, uint32_t timeoutMs, HANDLE event)
{
    uint64_t offset = 0;
    writePieces(handle, buffer, length, offset, timeoutMs, event);
}

size_t overlappedReadAt(HANDLE handle, void* buffer, size_t length, uint64_t& offset, HANDLE event)
{
    // INFINITE leaves the aborter as the only way to end a pending request early.
    return readPieces(handle, buffer, length, offset, INFINITE, event);
}

void overlappedWriteAt(HANDLE handle, const void* buffer, size_t length, uint64_t& offset, HANDLE event)
{
    writePieces(handle, buffer, length, offset, INFINITE, event);
}

size_t plainReadAll(HANDLE handle, void* buffer, size_t length)
{
    size_t done = 0;
    try {
        while (done < length) {
            // Checked between pieces only: ReadFile blocks here, and this loop does not wait for
            // the aborter alongside it.
            checkAbort();
            DWORD got = 0;
            SetLastError(0);
            if (!ReadFile(handle, advance(buffer, done), pieceOf(length - done), &got, nullptr)) {
                const DWORD code = GetLastError();
                if (isEndOfData(code))
                    break;
                win32ErrorToException(code);
            }
            // A successful read of 0 bytes is how a synchronous file handle reports its end.
            if (got == 0)
                break;
            done += got;
        }
    } catch (...) {
        // When the aborter is signalled, a failure is reported as user_abort whatever error came
        // first.
        if (isAborted())
            throwDefault<user_abort>();
        throw;
    }
    return done;
}

void plainWriteAll(HANDLE handle, const void* buffer, size_t length)
{
    size_t done = 0;
    try {
        while (done < length) {
            checkAbort();
            DWORD written = 0;
            SetLastError(0);
            if (!WriteFile(handle, advance(buffer, done), pieceOf(length - done), &written, nullptr))
                throwLastError();
            // Success with nothing written would otherwise repeat the same write without end.
            if (written == 0)
                throwDefault<file_access_error>();
            done += written;
        }
    } catch (...) {
        if (isAborted())
            throwDefault<user_abort>();
        throw;
    }
}

std::wstring makePipeName()
{
    return L"\\\\.\\pipe\\" + toUtf16(newGuidText());
}

void createOutputPipe(HANDLE& parentEnd, HANDLE& childEnd)
{
    createPipe(makePipeName(), true, parentEnd, childEnd);
}

void createOutputPipe(const std::wstring& name, HANDLE& parentEnd, HANDLE& childEnd)
{
    createPipe(name, true, parentEnd, childEnd);
}

void createInputPipe(HANDLE& childEnd, HANDLE& parentEnd)
{
    createPipe(makePipeName(), false, parentEnd, childEnd);
}

void createInputPipe(const std::wstring& name, HANDLE& childEnd, HANDLE& parentEnd)
{
    createPipe(name, false, parentEnd, childEnd);
}

std::string commandLineFromArgs(const stringList& args)
{
    std::string line;
    for (const std::string& arg : args) {
        // Compares addresses, not text, so an argument equal to the first still gets its blank: a,
        // a, b c becomes a a "b c".
        if (&arg != &args.front())
            line += ' ';
        appendQuoted(line, arg);
    }
    return line;
}

_streamOverlappedBase::_streamOverlappedBase() : event(newManualEvent())
{
}

_streamOverlappedBase::~_streamOverlappedBase()
{
    close();
    if (event)
        CloseHandle(event);
}

void _streamOverlappedBase::close()
{
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        // Makes a second close do nothing. The event is kept, so the stream can be used again by
        // the next start.
        handle = INVALID_HANDLE_VALUE;
    }
}

uint32_t _streamOverlappedBase::timeoutMs() const
{
    // 0 and negative values mean no limit. The limit holds for each request, so a long transfer
    // may take longer in total.
    return timeout > 0 ? secondsToMs(timeout) : INFINITE;
}

size_t streamInOverlapped::read(void* buffer, size_t length)
{
    // Fewer bytes than length means that the data ended.
    return overlappedReadAll(handle, buffer, length, timeoutMs(), event);
}

void streamOutOverlapped::write(const void* buffer, size_t length)
{
    overlappedWriteAll(handle, buffer, length, timeoutMs(), event);
}

workerProcess::workerProcess(const launch_t& record, bool start) : launch(record)
{
    setTimeout(launch.timeout);
    // If this throws, the destructor does not run for the unfinished object; start has by then
    // closed what it opened.
    if (start)
        this->start();
}

workerProcess::workerProcess(const char* program, bool start)
{
    launch.program = program ? program : "";
    // The first argument is the program itself, by the usual convention; the command line is later
    // built from args.
    launch.args.push_back(launch.program);
    launch.stdinMode = newPipe;
    launch.stdoutMode = newPipe;
    if (start)
        this->start();
}

workerProcess::~workerProcess()
{
    // Can block for about 3 seconds: 2 for the child to end by itself, 1 after it is terminated.
    close(false);
}

namespace {

// The child's side of one standard handle, owned until the child has been started.
HANDLE childStandardHandle(uint32_t mode, DWORD which, HANDLE& parentEnd)
{
    HANDLE child = INVALID_HANDLE_VALUE;
    // The parent's own handle may not be inheritable, so the child gets an inheritable duplicate,
    // which can be closed without touching the original. If that fails, the child starts without
    // this handle.
    if (mode == workerProcess::parentHandle) {
        const HANDLE own = GetStdHandle(which);
        const HANDLE process = GetCurrentProcess();
        if (isValid(own) && !DuplicateHandle(process, own, process, &child, 0, TRUE, DUPLICATE_SAME_ACCESS))
            child = INVALID_HANDLE_VALUE;
    } else if (mode == workerProcess::newPipe) {
        // The parent's end goes straight into the stream member passed as parentEnd, so close
        // releases it if a later step of start throws.
        if (which == STD_INPUT_HANDLE)
            createInputPipe(child, parentEnd);
        else
            createOutputPipe(parentEnd, child);
    }
    return child;
}

// The handle-list attribute of a start-up record.
class inheritedHandles {
public:
    explicit inheritedHandles(std::initializer_list<HANDLE> candidates)
    {
        for (HANDLE handle : candidates) {
            // Each handle is listed once, and missing ones are left out.
            if (isValid(handle) && !isConsolePseudoHandle(handle) &&
                std::find(handles_.begin(), handles_.end(), handle) == handles_.end())
                handles_.push_back(handle);
        }
        if (handles_.empty())
            return;
        SIZE_T size = 0;
        // This first call is expected to fail; it only reports how many bytes the list needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.reset(new uint8_t[size]);
        LPPROC_THREAD_ATTRIBUTE_LIST list = LPPROC_THREAD_ATTRIBUTE_LIST(storage_.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            storage_.reset();
            throwStartFailure();
        }
        // The list stores a pointer to the array, not a copy. handles_ therefore has to stay alive
        // and unchanged until the process has been created, which is why it is a member.
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            // A constructor that throws gets no destructor call, so the list is deleted by hand.
            DeleteProcThreadAttributeList(list);
            throwStartFailure();
        }
        list_ = list;
    }
    ~inheritedHandles()
    {
        if (list_)
            DeleteProcThreadAttributeList(list_);
    }
    inheritedHandles(const inheritedHandles&) = delete;
    inheritedHandles& operator=(const inheritedHandles&) = delete;

    // Null when nothing is inherited.
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::unique_ptr<uint8_t[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

} // namespace

void workerProcess::start()
{
    // Everything the record may be refused for, before anything is touched.
    const std::wstring program = launch.program.empty() ? std::wstring() : windowsPath(launch.program);
    std::wstring commandLine =
        windowsPath(launch.commandLine.empty() ? commandLineFromArgs(launch.args) : launch.commandLine);
    const std::wstring folder = launch.folder.empty() ? std::wstring() : windowsPath(launch.folder);

    // Comes after the path conversions, so a record refused there leaves the running child and its
    // pipes alone.
    close(false);
    try {
        // These guards close the child's ends in this process when the block ends. A copy of the
        // writing end kept here would hold the output pipe open after the child exits, and a
        // reader would never see the end of the data.
        const ownedHandle childIn(childStandardHandle(launch.stdinMode, STD_INPUT_HANDLE, stdinWriter.handle));
        const ownedHandle childOut(childStandardHandle(launch.stdoutMode, STD_OUTPUT_HANDLE, stdoutReader.handle));
        const ownedHandle childErr(childStandardHandle(launch.stderrMode, STD_ERROR_HANDLE, stderrReader.handle));
        const inheritedHandles inherited({childIn.get(), childOut.get(), childErr.get()});

        STARTUPINFOEXW startup = {};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK;
        startup.StartupInfo.wShowWindow = SW_HIDE;
        // STARTF_USESTDHANDLES covers all three handles, so one that is not passed on is set to
        // the invalid value explicitly.
        startup.StartupInfo.hStdInput = childIn ? childIn.get() : INVALID_HANDLE_VALUE;
        startup.StartupInfo.hStdOutput = childOut ? childOut.get() : INVALID_HANDLE_VALUE;
        startup.StartupInfo.hStdError = childErr ? childErr.get() : INVALID_HANDLE_VALUE;
        startup.lpAttributeList = inherited.list();
        const DWORD flags = inherited.list() ? EXTENDED_STARTUPINFO_PRESENT : 0;

        PROCESS_INFORMATION started = {};
        SetLastError(0);
        // CreateProcessW may write to the command line, so it gets the string's own buffer. With a
        // null program it takes the program from the first part of that line. Inheritance is
        // switched on only together with the list, which limits it to the listed handles.
        if (!CreateProcessW(program.empty() ? nullptr : program.c_str(), commandLine.empty() ? nullptr : &commandLine[0],
                            nullptr, nullptr, inherited.list() != nullptr, flags, nullptr,
                            folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started)) {
            // Read before any other call can replace the error.
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
                throwDefault<file_not_found>();
            throwStartFailure();
        }
        // Closing the thread handle does not stop the thread; only the process handle is needed
        // later.
        CloseHandle(started.hThread);
        process = started.hProcess;
    } catch (...) {
        // process is still null here, so this only closes the pipe ends already opened and does
        // not wait.
        close(false);
        throw;
    }
}

void workerProcess::close(bool noWait)
{
    // Closing its input gives a child that reads it an end of data, and closing the outputs makes
    // a blocked write fail, so the child can end within the wait below. With noWait it is neither
    // waited for nor terminated.
    stdinWriter.close();
    stdoutReader.close();
    stderrReader.close();
    if (!process)
        return;
    if (!noWait && WaitForSingleObject(process, 2000) != WAIT_OBJECT_0) {
        TerminateProcess(process, UINT(-1));
        // Termination completes on its own; give it a moment so the child is gone when close returns.
        WaitForSingleObject(process, 1000);
    }
    CloseHandle(process);
    process = nullptr;
}

int workerProcess::exitCode() const
{
    DWORD code = 0;
    // -1 is also what a terminated child reports, since UINT(-1) turns back into -1. While the
    // child runs, the result is STILL_ACTIVE, 259.
    if (!process || !GetExitCodeProcess(process, &code))
        return -1;
    return int(code);
}

void workerProcess::terminate()
{
    // Neither waits nor closes the handle, so waitForExit and exitCode still work afterwards.
    if (process)
        TerminateProcess(process, UINT(-1));
}

void workerProcess::setTimeout(double seconds)
{
    stdoutReader.timeout = seconds;
    stderrReader.timeout = seconds;
    stdinWriter.timeout = seconds;
    launch.timeout = seconds;
}

bool workerProcess::waitForExit(double seconds)
{
    if (!process)
        return true;
    // A process handle becomes signalled when the process ends. It is borrowed because the
    // waitable's destructor would otherwise close process. The wait can throw user_abort, and a
    // time-out leaves the child running.
    waitable child(process, handleUse::borrow);
    return wait(child, seconds);
}

} // namespace Nq

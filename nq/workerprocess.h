// A child process whose standard input, output and error are each the parent's own handle, a new named
// pipe or nothing, talked to through streams; the overlapped and plain read and write loops on Windows
// handles that those streams use; and the pipe makers.
//
// Pipe ends of the parent are never inheritable. A child inherits exactly its three standard handles
// (a handle list), so workers started at the same time never hold each other's pipe ends.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "nq/streams.h"
#include "nq/text.h"

namespace Nq {

// Handle I/O. The overlapped functions work on handles opened for overlapped I/O and wait for the
// request together with the current aborter: a signalled aborter throws user_abort, a time-out (ms;
// INFINITE for none) network_error_timeout "network timeout"; the handle stays open either way. A
// request that completed while it was being cancelled counts as completed, so no byte that arrived is
// lost. event is a manual-reset event for the requests; null makes a temporary one. Transfers go in
// pieces of at most maxIoPiece (16 MiB).

// One ReadFile: the bytes read, 0 at the end of the data (a broken pipe or the end of the file).
size_t overlappedRead(HANDLE handle, HANDLE event, uint64_t offset, void* buffer, uint32_t length,
                      uint32_t timeoutMs);
// One WriteFile of the whole length; a short write or any failure (a broken pipe too) throws a file
// exception.
void overlappedWrite(HANDLE handle, HANDLE event, uint64_t offset, const void* buffer, uint32_t length,
                     uint32_t timeoutMs);
// Pieces until length bytes or the end; each piece has the whole time-out. The offset starts at 0 and
// advances (pipes ignore it). Returns the bytes read.
size_t overlappedReadAll(HANDLE handle, void* buffer, size_t length, uint32_t timeoutMs, HANDLE event = nullptr);
void overlappedWriteAll(HANDLE handle, const void* buffer, size_t length, uint32_t timeoutMs,
                        HANDLE event = nullptr);
// The same at offset, which advances by each piece; no time limit.
size_t overlappedReadAt(HANDLE handle, void* buffer, size_t length, uint64_t& offset, HANDLE event = nullptr);
void overlappedWriteAt(HANDLE handle, const void* buffer, size_t length, uint64_t& offset, HANDLE event = nullptr);
// Pieces of ReadFile without an overlapped structure until length bytes or the end (0 bytes, a broken
// pipe); the aborter is checked before each piece, and any failure while it is signalled throws
// user_abort.
size_t plainReadAll(HANDLE handle, void* buffer, size_t length);
// The same with WriteFile; a write of 0 bytes throws file_access_error.
void plainWriteAll(HANDLE handle, const void* buffer, size_t length);

// "\\.\pipe\" and 32 lower-case hexadecimal digits of a new GUID.
std::wstring makePipeName();
// A one-instance byte pipe that refuses remote clients, with 64 KiB buffers each way. The parent's end
// is opened for overlapped I/O and not inheritable; the child's end is opened at once (plain I/O,
// inheritable, for a handle list). std::runtime_error "pipe creation failure" when the name is taken or
// someone else opened the pipe first; nothing is left open then. The child writes an output pipe and
// reads an input pipe. The caller closes both handles.
void createOutputPipe(HANDLE& parentEnd, HANDLE& childEnd);
void createOutputPipe(const std::wstring& name, HANDLE& parentEnd, HANDLE& childEnd);
void createInputPipe(HANDLE& childEnd, HANDLE& parentEnd);
void createInputPipe(const std::wstring& name, HANDLE& childEnd, HANDLE& parentEnd);

// The command line whose split by the C run-time and by CommandLineToArgvW gives back the items: an
// empty item, or one with a blank, tab, line feed, vertical tab or double quote, is quoted, and
// backslashes before a quote are doubled.
std::string commandLineFromArgs(const stringList& args);

// One end of a pipe with a time-out (seconds; 0 or less is none) and an event for its requests. Closing
// the end twice does nothing.
class _streamOverlappedBase {
public:
    double timeout = 0;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE event;

    _streamOverlappedBase();
    ~_streamOverlappedBase();
    _streamOverlappedBase(const _streamOverlappedBase&) = delete;
    _streamOverlappedBase& operator=(const _streamOverlappedBase&) = delete;

    void close();
    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }
    // The time-out as the overlapped functions take it.
    uint32_t timeoutMs() const;
};

// Reads with overlappedReadAll: length bytes, fewer at the end of the data.
class streamInOverlapped final : public streamIn, public _streamOverlappedBase {
public:
    size_t read(void* buffer, size_t length) override;
};

// Writes with overlappedWriteAll.
class streamOutOverlapped final : public streamOut, public _streamOverlappedBase {
public:
    void write(const void* buffer, size_t length) override;
};

// A child process and the parent's ends of its pipes. One thread at a time; output and error may be
// read on two threads. Destroying the object is close(false).
class workerProcess {
public:
    // How the child gets one of its standard handles; any other value gives it none.
    enum : uint32_t { parentHandle = 1, newPipe = 2 };

    struct launch_t {
        std::string program;      // the executable (UTF-8); empty: the command line names it
        stringList args;          // the command line, quoted by commandLineFromArgs, unless commandLine is set
        std::string commandLine;  // when not empty, the whole command line as it stands
        std::string folder;       // the working folder; empty: the parent's
        uint32_t stdinMode = 0;
        uint32_t stdoutMode = 0;
        uint32_t stderrMode = 0;
        double timeout = 0;  // of the three streams (setTimeout)
    };

    HANDLE process = nullptr;
    streamInOverlapped stdoutReader;
    streamInOverlapped stderrReader;
    streamOutOverlapped stdinWriter;
    launch_t launch;

    // Copies the record; its time-out goes to the three streams. Starts the child when start is set.
    explicit workerProcess(const launch_t& launch, bool start = true);
    // The program with args [program], pipes for input and output, no error handle.
    explicit workerProcess(const char* program, bool start = true);
    ~workerProcess();
    workerProcess(const workerProcess&) = delete;
    workerProcess& operator=(const workerProcess&) = delete;

    // Ends a previous child (close(false)) and starts one with the record. A path, folder or argument
    // that is not valid UTF-8 or holds a NUL throws invalid_input before anything happens. A missing
    // program throws file_not_found, any other failure std::runtime_error "could not start the worker
    // process" (or "pipe creation failure"); the object then has no child and no pipe ends.
    void start();
    // Closes the three pipe ends (the child sees the end of its input), then, unless noWait, gives the
    // child 2 s to end and terminates it (exit code -1) when it has not. With noWait it keeps running.
    void close(bool noWait);
    // The child's exit code; 259 (STILL_ACTIVE) while it runs, -1 when there is no child.
    int exitCode() const;
    // Ends the child with exit code -1 (all 32 bits set).
    void terminate();
    // The time-out of the three streams (and of the record).
    void setTimeout(double seconds);
    // Waits for the child to end, with the current aborter: false when the time ran out (negative: no
    // limit). True without a child.
    bool waitForExit(double seconds);
};

} // namespace Nq

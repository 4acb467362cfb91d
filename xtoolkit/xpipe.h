// Anonymous pipe whose write (or read) end is handed to a child process and whose read end is drained
// without blocking.
#pragma once

#include <windows.h>

#include <cstdint>

#include "xtoolkit/xfile.h"
#include "xtoolkit/xlists.h"

class XPipe {
public:
    // One Drain call reads at most about this many bytes, so a child that writes without pause cannot
    // keep it from returning.
    enum : uint32_t { DrainLimit = 1024 * 1024 };

    // Borrows the given handles (0 = none); they are never closed by the pipe.
    explicit XPipe(HANDLE read = 0, HANDLE write = 0);
    XPipe(const XPipe&) = delete;
    XPipe& operator=(const XPipe&) = delete;
    ~XPipe();

    // Closes everything, then borrows the given handles (0 = none). Always true.
    bool Attach(HANDLE read, HANDLE write);
    // Closes everything, then creates a new pipe whose handles are inheritable when inherit is set.
    bool Create(bool inherit);
    // An inheritable duplicate of the pipe's own write (read) end, which the pipe then no longer holds;
    // INVALID_HANDLE_VALUE, with the pipe unchanged, when there is none or duplication fails. The caller
    // owns the duplicate.
    HANDLE DetachWriteHandle();
    HANDLE DetachReadHandle();

    // Bytes waiting in the pipe; broken is set (and 0 returned) when the pipe is broken or has no read end.
    uint32_t GetAvailable(bool* broken);
    uint32_t Read(void* buffer, uint32_t count, bool* error = nullptr);
    bool Write(const void* data, uint32_t count);
    // Reads what is waiting, without ever blocking, into the output buffer, whose length is the count
    // drained by this call. broken reports a broken or closed pipe.
    XByteBuffer& Drain(bool* broken);
    // Drains and splits the UTF-16LE text at CR LF into the list; false (list untouched) when nothing came.
    bool ReadLines(XStringList& list);
    void CloseAll();

    XFile& GetReadEnd() { return m_readEnd; }
    XFile& GetWriteEnd() { return m_writeEnd; }
    HANDLE GetReadHandle() const { return m_readHandle; }
    HANDLE GetWriteHandle() const { return m_writeHandle; }
    XByteBuffer& GetOutput() { return m_output; }

private:
    HANDLE DetachHandle(HANDLE& handle, XFile& end);

    XFile m_readEnd;
    XFile m_writeEnd;
    HANDLE m_readHandle = INVALID_HANDLE_VALUE;
    HANDLE m_writeHandle = INVALID_HANDLE_VALUE;
    XByteBuffer m_output;
};

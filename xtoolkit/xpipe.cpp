/*
 * Keeps each pipe end both as a raw handle and as a file object that does the reading and writing.
 * Only Create fills the raw handles, and only those can be detached; handles given to Attach reach
 * the file objects alone. Drain collects what the pipe holds into a reused buffer without waiting
 * for more, and ReadLines splits the result as UTF-16 text.
 */
#include "xtoolkit/xpipe.h"

#include <cstring>
#include <vector>

XPipe::XPipe(HANDLE read, HANDLE write)
{
    Attach(read, write);
}

XPipe::~XPipe()
{
    CloseAll();
    m_output.Free();
}

bool XPipe::Attach(HANDLE read, HANDLE write)
{
    CloseAll();
    m_readEnd.AttachHandle(read ? read : INVALID_HANDLE_VALUE);
    m_writeEnd.AttachHandle(write ? write : INVALID_HANDLE_VALUE);
    return true;
}

bool XPipe::Create(bool inherit)
{
    // The old ends are closed first, so after a failure the pipe has none.
    CloseAll();
    SECURITY_ATTRIBUTES security = {};
    security.nLength = sizeof(security);
    security.lpSecurityDescriptor = nullptr;
    security.bInheritHandle = inherit ? TRUE : FALSE;
    HANDLE read = INVALID_HANDLE_VALUE;
    HANDLE write = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&read, &write, &security, 0))
        return false;
    m_readHandle = read;
    m_writeHandle = write;
    m_readEnd.AttachHandle(read);
    m_writeEnd.AttachHandle(write);
    return true;
}

// Gives the caller an inheritable duplicate, whatever Create was told, and the duty to close it.
// After a child has inherited the write end, close the duplicate here: while this process holds
// one, the reader never sees the pipe break.
HANDLE XPipe::DetachHandle(HANDLE& handle, XFile& end)
{
    if (handle == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    // The source stays open until the duplicate exists, so a failure leaves the pipe as it was.
    HANDLE duplicate = INVALID_HANDLE_VALUE;
    HANDLE self = GetCurrentProcess();
    if (!::DuplicateHandle(self, handle, self, &duplicate, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return INVALID_HANDLE_VALUE;
    end.Close();
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    return duplicate;
}

HANDLE XPipe::DetachWriteHandle()
{
    return DetachHandle(m_writeHandle, m_writeEnd);
}

HANDLE XPipe::DetachReadHandle()
{
    return DetachHandle(m_readHandle, m_readEnd);
}

uint32_t XPipe::GetAvailable(bool* broken)
{
    DWORD available = 0;
    HANDLE read = m_readEnd.GetHandle();
    // Peeking removes no bytes. Zero with broken false means an open pipe that is empty for now; a
    // missing read end counts as broken.
    bool failed = read == INVALID_HANDLE_VALUE || !PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr);
    if (failed)
        available = 0;
    if (broken)
        *broken = failed;
    return available;
}

uint32_t XPipe::Read(void* buffer, uint32_t count, bool* error)
{
    return m_readEnd.Read(buffer, count, 2, error);
}

bool XPipe::Write(const void* data, uint32_t count)
{
    return m_writeEnd.Write(data, count, 2);
}

XByteBuffer& XPipe::Drain(bool* broken)
{
    bool isBroken = false;
    m_output.SetLength(0);
    // Only what is reported available is read, so this never waits; the limit keeps a child that writes
    // without pause from holding the call.
    while (!isBroken && m_output.GetLength() < DrainLimit) {
        uint32_t available = GetAvailable(&isBroken);
        if (available == 0 || isBroken)
            break;
        uint32_t length = m_output.GetLength();
        // The reserve saves allocations: 100 bytes into a buffer without a block allocate 300, so
        // 150 more still fit. The 64-bit sum cannot wrap.
        if (!m_output.Resize(uint64_t(length) + available, true, false, 2ull * available)) {
            isBroken = true;
            break;
        }
        bool error = false;
        uint32_t got = Read(m_output.GetData() + length, available, &error);
        uint64_t newLength = uint64_t(length) + got;
        // The buffer's size includes the reserve, so the length alone tells how much was read.
        m_output.SetLength(static_cast<uint32_t>(newLength < m_output.GetSize() ? newLength : m_output.GetSize()));
        if (error)
            isBroken = true;
    }
    if (broken)
        *broken = isBroken;
    return m_output;
}

bool XPipe::ReadLines(XStringList& list)
{
    const XByteBuffer& drained = Drain(nullptr);
    uint32_t length = drained.GetLength();
    if (length == 0)
        return false;
    // Zero-filled and rounded up to whole units, so an odd byte count still ends in a NUL unit.
    std::vector<wchar_t> text(length / 2 + 2, L'\0');
    memcpy(text.data(), drained.GetData(), length);
    // Only this call's bytes are split, so a line still being written comes out in two parts.
    list.Split(text.data(), L"\r\n");
    return true;
}

void XPipe::CloseAll()
{
    m_readEnd.Close();
    m_writeEnd.Close();
    if (m_readHandle != INVALID_HANDLE_VALUE)
        CloseHandle(m_readHandle);
    if (m_writeHandle != INVALID_HANDLE_VALUE)
        CloseHandle(m_writeHandle);
    // Without the reset a second call would close handle values that Windows may have reused.
    m_readHandle = INVALID_HANDLE_VALUE;
    m_writeHandle = INVALID_HANDLE_VALUE;
}

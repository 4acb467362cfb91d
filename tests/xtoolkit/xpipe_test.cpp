/*
 * Tests XPipe on real Windows pipes, partly inside one process and partly with proc_child.exe as
 * the writer. The child tests share one order: create the pipe, let Child hand its write handle to
 * the new process, then drain or read lines until the data has come or the pipe breaks. A pipe
 * breaks only when no write handle is left anywhere, so the test process must not keep one.
 * Draining an empty pipe returns at once, so the helpers and loops poll with short sleeps and a
 * limited number of rounds, and a fault ends in a failed check instead of a hang.
 */
#include "xtoolkit/xpipe.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/common/testpaths.h"

namespace {

std::wstring ChildPath()
{
    return TestExeFolder() + L"proc_child.exe";
}

// A child whose standard output and error go to the given pipes (either may be null).
class Child {
public:
    Child(const std::wstring& args, XPipe* out, XPipe* err)
    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        // With this flag the child takes its standard handles from startup. hStdInput stays null
        // from the zero initialisation, so the child gets no usable input.
        startup.dwFlags = STARTF_USESTDHANDLES;
        // Detaching takes the handle out of the XPipe and makes it inheritable, which the child
        // needs. From here on this constructor owns it and must close it, whether or not the
        // process starts.
        HANDLE outHandle = out ? out->DetachWriteHandle() : INVALID_HANDLE_VALUE;
        HANDLE errHandle = err ? err->DetachWriteHandle() : INVALID_HANDLE_VALUE;
        startup.hStdOutput = outHandle;
        startup.hStdError = errHandle;
        std::wstring line = L"\"" + ChildPath() + L"\" " + args;
        // CreateProcessW may write into its command line, so it gets a writable copy. The iterator
        // range leaves out the terminator, which is therefore added by hand.
        std::vector<wchar_t> writable(line.begin(), line.end());
        writable.push_back(L'\0');
        // TRUE passes on the inheritable handles of this process. The pipes are made with
        // Create(false), so their read ends stay behind and only the detached write ends reach the
        // child.
        m_started = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &startup, &m_info) != FALSE;
        // The child holds the only write ends now, so the pipes break when it ends.
        if (outHandle != INVALID_HANDLE_VALUE)
            CloseHandle(outHandle);
        if (errHandle != INVALID_HANDLE_VALUE)
            CloseHandle(errHandle);
    }
    ~Child()
    {
        // Without a started process m_info is all zeros, and there is nothing to wait for or
        // close.
        if (!m_started)
            return;
        // A time-out of 0 only asks whether the process has ended. One that is still running, such
        // as the endless writer in the flood test, is killed so that it does not outlive its test.
        if (WaitForSingleObject(m_info.hProcess, 0) != WAIT_OBJECT_0)
            TerminateProcess(m_info.hProcess, 1);
        // TerminateProcess returns before the process is really gone, hence this second, bounded
        // wait.
        WaitForSingleObject(m_info.hProcess, 10000);
        CloseHandle(m_info.hProcess);
        CloseHandle(m_info.hThread);
    }
    bool Started() const { return m_started; }
    // Gives 0xDEADBEEF when the child has not ended after 30 s, so a hanging child fails the exit
    // code check. A child that writes more than the pipe can buffer must be drained first, because
    // it blocks until its output is read.
    DWORD WaitExit()
    {
        DWORD code = 0xDEADBEEF;
        if (WaitForSingleObject(m_info.hProcess, 30000) == WAIT_OBJECT_0)
            GetExitCodeProcess(m_info.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION m_info = {};
    bool m_started = false;
};

// Drains until at least count bytes came or the pipe broke (at most about 10 s); returns the bytes.
std::string DrainAtLeast(XPipe& pipe, size_t count, bool* broken = nullptr)
{
    std::string bytes;
    bool isBroken = false;
    // 1000 rounds of 10 ms make the limit of about 10 s. Whole drains are appended, so the result
    // can be longer than count.
    for (int i = 0; i < 1000 && bytes.size() < count && !isBroken; ++i) {
        XByteBuffer& out = pipe.Drain(&isBroken);
        bytes.append(reinterpret_cast<const char*>(out.GetData()), out.GetLength());
        if (bytes.size() < count && !isBroken)
            Sleep(10);
    }
    if (broken)
        *broken = isBroken;
    return bytes;
}

// Drains until the pipe reports broken (at most about 10 s).
std::string DrainToEnd(XPipe& pipe, bool* broken)
{
    // No string can reach the largest size_t, so only a broken pipe or the round limit ends the
    // loop.
    return DrainAtLeast(pipe, static_cast<size_t>(-1), broken);
}

// The raw bytes of the text without its terminator, to compare with what the child's text command
// sends: "ab" gives the four bytes 61 00 62 00.
std::string Utf16(const wchar_t* text)
{
    return std::string(reinterpret_cast<const char*>(text), wcslen(text) * sizeof(wchar_t));
}

bool IsInheritable(HANDLE handle)
{
    // A failed query counts as not inheritable, so a false result alone does not prove that the
    // handle is valid.
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

// A pipe that was never created counts as broken and not just as empty; otherwise a loop that
// drains until the end would wait for nothing. The flag is set to false before each call so that
// true must come from the call.
TEST(XPipe, NewPipeHasNoHandlesAndReportsBroken)
{
    XPipe pipe;
    EXPECT_EQ(INVALID_HANDLE_VALUE, pipe.GetReadHandle());
    EXPECT_EQ(INVALID_HANDLE_VALUE, pipe.GetWriteHandle());
    bool broken = false;
    EXPECT_EQ(0u, pipe.GetAvailable(&broken));
    EXPECT_TRUE(broken);
    broken = false;
    EXPECT_EQ(0u, pipe.Drain(&broken).GetLength());
    EXPECT_TRUE(broken);
    EXPECT_EQ(INVALID_HANDLE_VALUE, pipe.DetachWriteHandle());
}

TEST(XPipe, DrainReturnsOnlyWhatThisCallRead)
{
    XPipe pipe;
    ASSERT_TRUE(pipe.Create(false));
    bool broken = true;
    EXPECT_EQ(0u, pipe.Drain(&broken).GetLength());
    EXPECT_FALSE(broken);  // nothing written, but the write end is still open

    ASSERT_TRUE(pipe.Write("abc", 3));
    EXPECT_EQ(3u, pipe.GetAvailable(&broken));
    // GetAvailable only looked: the three bytes it counted are still there to be drained.
    XByteBuffer& out = pipe.Drain(&broken);
    EXPECT_FALSE(broken);
    ASSERT_EQ(3u, out.GetLength());
    EXPECT_EQ(0, memcmp(out.GetData(), "abc", 3));

    ASSERT_TRUE(pipe.Write("de", 2));
    // If Drain kept the earlier bytes, this would be five bytes starting with "abc". The last call
    // shows that a drain that finds nothing also brings the length back to 0.
    XByteBuffer& again = pipe.Drain(&broken);
    ASSERT_EQ(2u, again.GetLength());
    EXPECT_EQ(0, memcmp(again.GetData(), "de", 2));
    EXPECT_EQ(0u, pipe.Drain(&broken).GetLength());
}

TEST(XPipe, DetachedWriteHandleIsInheritableAndLeavesThePipe)
{
    XPipe pipe;
    ASSERT_TRUE(pipe.Create(false));
    // Only the end that is detached for a child becomes inheritable. Were the pipe's own ends
    // inheritable too, a child would hold copies of them and could keep the pipe from breaking.
    EXPECT_FALSE(IsInheritable(pipe.GetWriteHandle()));
    HANDLE write = pipe.DetachWriteHandle();
    ASSERT_NE(INVALID_HANDLE_VALUE, write);
    EXPECT_TRUE(IsInheritable(write));
    EXPECT_EQ(INVALID_HANDLE_VALUE, pipe.GetWriteHandle());
    EXPECT_EQ(INVALID_HANDLE_VALUE, pipe.GetWriteEnd().GetHandle());
    EXPECT_NE(INVALID_HANDLE_VALUE, pipe.GetReadHandle());
    EXPECT_EQ(INVALID_HANDLE_VALUE, pipe.DetachWriteHandle());  // only once

    DWORD written = 0;
    // The detached handle still feeds the same pipe, and bytes written before it is closed can be
    // read afterwards.
    ASSERT_TRUE(WriteFile(write, "xy", 2, &written, nullptr));
    CloseHandle(write);
    bool broken = false;
    EXPECT_EQ("xy", DrainToEnd(pipe, &broken));
    EXPECT_TRUE(broken);  // the only write handle is closed
}

TEST(XPipe, DetachedReadHandleIsInheritable)
{
    XPipe pipe;
    ASSERT_TRUE(pipe.Create(false));
    HANDLE read = pipe.DetachReadHandle();
    ASSERT_NE(INVALID_HANDLE_VALUE, read);
    EXPECT_TRUE(IsInheritable(read));
    EXPECT_EQ(INVALID_HANDLE_VALUE, pipe.GetReadHandle());
    // The byte has to be written before the ReadFile below, which would otherwise block this
    // single thread for good.
    ASSERT_TRUE(pipe.Write("q", 1));
    char c = 0;
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(read, &c, 1, &got, nullptr));
    EXPECT_EQ('q', c);
    CloseHandle(read);
}

TEST(XPipe, FailedDetachLeavesThePipeUnchanged)
{
    XPipe pipe;
    ASSERT_TRUE(pipe.Create(false));
    // Close the pipe's write handle behind its back (keeping a copy), so that duplicating it fails.
    HANDLE write = pipe.GetWriteHandle();
    HANDLE copy = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), write, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(CloseHandle(write));
    EXPECT_EQ(INVALID_HANDLE_VALUE, pipe.DetachWriteHandle());
    // A failed detach must not leave the pipe half changed: the old value stays visible through
    // both accessors, and the read end is untouched.
    EXPECT_EQ(write, pipe.GetWriteHandle());
    EXPECT_EQ(write, pipe.GetWriteEnd().GetHandle());
    EXPECT_NE(INVALID_HANDLE_VALUE, pipe.GetReadHandle());
    // The pipe's close of the dead value fails harmlessly: no handle was made in between.
    pipe.CloseAll();
    CloseHandle(copy);
}

TEST(XPipe, AttachedHandlesAreBorrowed)
{
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    {
        // Attached handles serve Write and Drain, but the getters and the detach calls deal only
        // with handles the pipe owns, so they report none here.
        XPipe pipe(read, write);
        EXPECT_EQ(INVALID_HANDLE_VALUE, pipe.GetReadHandle());
        EXPECT_EQ(INVALID_HANDLE_VALUE, pipe.DetachWriteHandle());  // not the pipe's own
        ASSERT_TRUE(pipe.Write("hi", 2));
        bool broken = true;
        XByteBuffer& out = pipe.Drain(&broken);
        EXPECT_FALSE(broken);
        ASSERT_EQ(2u, out.GetLength());
        EXPECT_EQ(0, memcmp(out.GetData(), "hi", 2));
    }
    DWORD flags = 0;
    // The query succeeds only on an open handle, which shows that the destructor above did not
    // close the borrowed ones.
    EXPECT_TRUE(GetHandleInformation(read, &flags));
    EXPECT_TRUE(GetHandleInformation(write, &flags));
    CloseHandle(read);
    CloseHandle(write);
}

TEST(XPipe, SecondDrainGetsOnlyTheChildsLaterBytes)
{
    std::wstring eventName = UniqueName(L"xpipe-test-event");
    // A manual-reset event, not yet signalled. It stays set after SetEvent, so it does not matter
    // whether the child reaches its wait before or after that call.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(nullptr, event);
    XPipe out;
    ASSERT_TRUE(out.Create(false));
    Child child(L"text ab wait " + eventName + L" text cd", &out, nullptr);
    ASSERT_TRUE(child.Started());

    // The child holds back "cd" until the event is set, so the two texts cannot arrive in one
    // drain. Two characters are four bytes.
    EXPECT_EQ(Utf16(L"ab"), DrainAtLeast(out, 4));
    SetEvent(event);
    EXPECT_EQ(Utf16(L"cd"), DrainAtLeast(out, 4));
    EXPECT_EQ(0u, child.WaitExit());
    bool broken = false;
    EXPECT_EQ("", DrainToEnd(out, &broken));
    EXPECT_TRUE(broken);
    CloseHandle(event);
}

TEST(XPipe, LargeOutputOnBothStreamsArrivesWhole)
{
    // Both sizes are odd, so neither is a multiple of an even block size and the last read is a
    // partial one.
    const size_t outCount = 3 * 1024 * 1024 + 17;
    const size_t errCount = 1024 * 1024 + 5;
    XPipe out;
    XPipe err;
    ASSERT_TRUE(out.Create(false));
    ASSERT_TRUE(err.Create(false));
    Child child(L"out " + std::to_wstring(outCount) + L" err " + std::to_wstring(errCount), &out, &err);
    ASSERT_TRUE(child.Started());

    std::string outBytes;
    std::string errBytes;
    bool outBroken = false;
    bool errBroken = false;
    // The two pipes are drained in turn. Draining one to its end first could hang: the child would
    // block on the other, full pipe and never close the first.
    for (int i = 0; i < 3000 && !(outBroken && errBroken); ++i) {
        size_t before = outBytes.size() + errBytes.size();
        XByteBuffer& a = out.Drain(&outBroken);
        EXPECT_LE(a.GetLength(), a.GetSize());
        outBytes.append(reinterpret_cast<const char*>(a.GetData()), a.GetLength());
        XByteBuffer& b = err.Drain(&errBroken);
        errBytes.append(reinterpret_cast<const char*>(b.GetData()), b.GetLength());
        // Sleeps only when neither pipe brought anything, so a busy child is not slowed down.
        if (outBytes.size() + errBytes.size() == before)
            Sleep(5);
    }
    EXPECT_TRUE(outBroken);
    EXPECT_TRUE(errBroken);
    EXPECT_EQ(0u, child.WaitExit());
    ASSERT_EQ(outCount, outBytes.size());
    ASSERT_EQ(errCount, errBytes.size());
    // The expected byte at position i is i % 251. As 251 does not divide a power of two, a lost or
    // doubled block shifts the pattern: position 4096 must hold 80, not 0. ASSERT stops at the
    // first wrong byte instead of reporting millions.
    for (size_t i = 0; i < outCount; ++i)
        ASSERT_EQ(static_cast<unsigned char>(i % 251), static_cast<unsigned char>(outBytes[i])) << i;
    for (size_t i = 0; i < errCount; ++i)
        ASSERT_EQ(static_cast<unsigned char>(i % 251), static_cast<unsigned char>(errBytes[i])) << i;
}

TEST(XPipe, PipeBreaksWhenTheChildEnds)
{
    XPipe out;
    ASSERT_TRUE(out.Create(false));
    Child child(L"out 10 exit 7", &out, nullptr);
    ASSERT_TRUE(child.Started());
    // Waiting before draining works here because ten bytes fit into the pipe's buffer, where they
    // outlast the process that wrote them.
    EXPECT_EQ(7u, child.WaitExit());
    bool broken = false;
    std::string bytes = DrainToEnd(out, &broken);
    EXPECT_TRUE(broken);
    EXPECT_EQ(10u, bytes.size());
    // Once broken, it stays broken and drains nothing.
    EXPECT_EQ(0u, out.Drain(&broken).GetLength());
    EXPECT_TRUE(broken);
}

TEST(XPipe, OneDrainIsBoundedWhileTheChildWritesWithoutPause)
{
    XPipe out;
    ASSERT_TRUE(out.Create(false));
    Child child(L"flood", &out, nullptr);
    ASSERT_TRUE(child.Started());
    size_t total = 0;
    int calls = 0;
    // The child never pauses, so a drain that went on until the pipe was empty might not return.
    // DrainLimit ends each call, and the loop goes on until four limits' worth has arrived.
    for (int i = 0; i < 3000 && total < 4u * XPipe::DrainLimit; ++i) {
        bool broken = true;
        XByteBuffer& bytes = out.Drain(&broken);
        ASSERT_FALSE(broken);
        // One pass may go past the limit by at most what was available then.
        EXPECT_LT(bytes.GetLength(), 2u * XPipe::DrainLimit);
        total += bytes.GetLength();
        calls += bytes.GetLength() > 0;
        if (bytes.GetLength() == 0)
            Sleep(5);
    }
    EXPECT_GE(total, 4u * XPipe::DrainLimit);
    // Each drain stays below two limits, so two of them stay below four and at least a third is
    // needed.
    EXPECT_GE(calls, 3);
}

TEST(XPipe, ReadLinesSplitsAtCrLf)
{
    // The count is given separately because the bytes contain zeros, where a string length would
    // stop. What follows the last CR LF is a line too, even when empty: "a", CR, LF gives "a" and
    // "".
    struct Case {
        const char* bytes;
        uint32_t count;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"a\0\r\0\n\0\r\0\n\0b\0", 12, {L"a", L"", L"b"}},
        {"a\0\r\0\n\0", 6, {L"a", L""}},
        {"x\0y\0", 4, {L"xy"}},
        {"a\0b", 3, {L"ab"}},  // an odd last byte becomes a unit of its own
    };
    for (const Case& c : cases) {
        XPipe pipe;
        ASSERT_TRUE(pipe.Create(false));
        ASSERT_TRUE(pipe.Write(c.bytes, c.count));
        XStringList list;
        ASSERT_TRUE(pipe.ReadLines(list)) << c.count;
        ASSERT_EQ(static_cast<int>(c.lines.size()), list.GetCount()) << c.count;
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_STREQ(c.lines[i].c_str(), list.GetText(static_cast<int>(i))) << c.count << " " << i;
    }
}

TEST(XPipe, ReadLinesWithNothingDrainedLeavesTheList)
{
    XPipe pipe;
    ASSERT_TRUE(pipe.Create(false));
    XStringList list{L"keep"};
    // False means that nothing was read, and the list keeps its items, so a caller can go on
    // polling with the same list.
    EXPECT_FALSE(pipe.ReadLines(list));
    ASSERT_EQ(1, list.GetCount());
    EXPECT_STREQ(L"keep", list.GetText(0));
}

TEST(XPipe, ReadLinesFromAChild)
{
    XPipe out;
    ASSERT_TRUE(out.Create(false));
    Child child(L"lines first \"second line\"", &out, nullptr);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(0u, child.WaitExit());
    XStringList list;
    bool got = false;
    // A false result only means that nothing has come yet, so it is tried again for about 5 s.
    for (int i = 0; i < 500 && !(got = out.ReadLines(list)); ++i)
        Sleep(10);
    ASSERT_TRUE(got);
    // Two lines give three items: the text ends with CR LF, and the empty rest after it counts as
    // a line.
    ASSERT_EQ(3, list.GetCount());
    EXPECT_STREQ(L"first", list.GetText(0));
    EXPECT_STREQ(L"second line", list.GetText(1));
    EXPECT_STREQ(L"", list.GetText(2));
}

TEST(XPipe, CreateAgainReplacesTheOldPipe)
{
    XPipe pipe;
    ASSERT_TRUE(pipe.Create(false));
    ASSERT_TRUE(pipe.Write("old", 3));
    // The second Create drops the old pipe together with its unread "old". The new pipe is empty
    // but not broken, because its own write end is open.
    ASSERT_TRUE(pipe.Create(true));
    EXPECT_TRUE(IsInheritable(pipe.GetReadHandle()));
    bool broken = true;
    EXPECT_EQ(0u, pipe.Drain(&broken).GetLength());
    EXPECT_FALSE(broken);
}

}  // namespace

/*
 * Drives XLog against real files and compares the bytes that arrive, line endings included. The
 * fixture gives each test three temporary files, wired into one target in the order error,
 * information, main log, and reads them back by path while the log handles are still open. The
 * indentation depth and the open-line state belong to the module and not to a target, so a test
 * that writes an opening marker also writes the closing one, or later tests would start indented.
 * The tests without the fixture cover line formatting, logging during process exit, the preserved
 * last error and the text form of new GUIDs.
 */
#include "xtoolkit/xlog.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>
#include <thread>

#include "tests/common/xsync_fixture.h"

namespace {

// A log target whose three handles are files of their own; each file is read back byte for byte.
class XLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            m_paths[i] = SyncTempPath(L"xlog-test") + L".log";
            // FILE_SHARE_READ lets a second handle read the file while this one stays open for
            // writing, which the accessors below depend on.
            m_files[i] = CreateFileW(m_paths[i].c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, m_files[i]);
        }
        // The order is fixed by the accessors: index 0 receives errors, 1 information, 2 the main
        // log.
        m_log = {m_files[0], m_files[1], m_files[2]};
        // The indentation is module-wide: start each test on a fresh line at the outer depth.
        XLog::Write(L"", nullptr);
    }
    void TearDown() override
    {
        for (int i = 0; i < 3; ++i) {
            // Closing comes first because the handle was opened without delete sharing, so
            // DeleteFileW would fail while it is open.
            if (m_files[i] != INVALID_HANDLE_VALUE)
                CloseHandle(m_files[i]);
            DeleteFileW(m_paths[i].c_str());
        }
    }

    std::string Error() const { return ReadFileBytes(m_paths[0]); }
    std::string Info() const { return ReadFileBytes(m_paths[1]); }
    std::string Main() const { return ReadFileBytes(m_paths[2]); }

    std::wstring m_paths[3];
    // TearDown runs even when an assertion in SetUp fails, so handles that were not opened must
    // already hold the value it skips.
    HANDLE m_files[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    XLog m_log = {};
};

TEST_F(XLogTest, MarkersNestTheLinesBetweenThem)
{
    // An opening marker is printed at the current depth and then adds two spaces; a closing marker
    // takes them away before it is printed. So B and the C markers get two spaces, D gets four,
    // and A's closing marker is back at zero.
    XLog::Write(L"->->A", &m_log);
    XLog::Write(L"B", &m_log);
    // The pointer and the object overloads are mixed on purpose: both work on the same depth.
    XLog::Write(L"->->C", m_log);
    XLog::Write(L"D", m_log);
    XLog::Write(L"<-<-C", m_log);
    XLog::Write(L"<-<-A", &m_log);
    XLog::Write(L"E", &m_log);
    EXPECT_EQ(Utf16Bytes(L"->->A\r\n  B\r\n  ->->C\r\n    D\r\n  <-<-C\r\n<-<-A\r\nE\r\n"), Main());
    EXPECT_EQ("", Error());
    EXPECT_EQ("", Info());
}

TEST_F(XLogTest, ShallowMarkerAtTheOuterDepthStaysThere)
{
    // A closing marker with nothing open leaves the depth at zero, so y is not indented and no
    // debt is carried into later lines.
    XLog::Write(L"<-<-x", &m_log);
    XLog::Write(L"y", &m_log);
    EXPECT_EQ(Utf16Bytes(L"<-<-x\r\ny\r\n"), Main());
}

TEST_F(XLogTest, ContextOnlyOnAnEndedLine)
{
    // With endLine false the context is dropped and the line stays open, so "b" joins "a" and only
    // ctx2 appears. An empty context counts as none and adds no brackets.
    XLog::Write(L"a", &m_log, "ctx1", false);
    XLog::Write(L"b", &m_log, "ctx2", true);
    XLog::Write(L"c", &m_log, "", true);
    EXPECT_EQ(Utf16Bytes(L"ab  [ctx2]\r\nc\r\n"), Main());
}

TEST_F(XLogTest, ContinuedLineHasOneFirstPart)
{
    XLog::Write(L"->->in", &m_log);
    // The indentation belongs to the first part of a line: x gets the two spaces, while y and z
    // follow it directly.
    XLog::Write(L"x", &m_log, nullptr, false);
    XLog::Write(L"y", &m_log, nullptr, false);
    XLog::Write(L"z", &m_log, nullptr, true);
    XLog::Write(L"<-<-in", &m_log);
    EXPECT_EQ(Utf16Bytes(L"->->in\r\n  xyz\r\n<-<-in\r\n"), Main());
}

TEST_F(XLogTest, ErrorAndInfoLines)
{
    XLog::Write(L"->->in", &m_log);
    // In the main log, error and information lines carry a prefix and ignore the current depth of
    // two spaces. Their own files get the same text without the prefix.
    XLog::Error(L"x", &m_log);
    XLog::Info(L"i", m_log, "where");
    XLog::Write(L"<-<-in", &m_log);
    EXPECT_EQ(Utf16Bytes(L"->->in\r\n*** Error: x\r\n*** Information: i  [where]\r\n<-<-in\r\n"), Main());
    EXPECT_EQ(Utf16Bytes(L"x\r\n"), Error());
    EXPECT_EQ(Utf16Bytes(L"i  [where]\r\n"), Info());
}

TEST_F(XLogTest, MissingHandlesReceiveNothing)
{
    // Null and INVALID_HANDLE_VALUE both mean that there is no such output. Each round sends two
    // lines to the main file and one to the error file, so after two rounds every expected line
    // appears twice.
    for (HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        XLog partial = {none, none, m_files[2]};
        XLog::Error(L"e", &partial);
        XLog::Info(L"i", &partial);
        XLog onlyError = {m_files[0], none, none};
        XLog::Error(L"f", &onlyError);
    }
    EXPECT_EQ(Utf16Bytes(L"*** Error: e\r\n*** Information: i\r\n*** Error: e\r\n*** Information: i\r\n"), Main());
    EXPECT_EQ(Utf16Bytes(L"f\r\nf\r\n"), Error());
    EXPECT_EQ("", Info());
}

TEST_F(XLogTest, NullMessageIsEmpty)
{
    // The two leading spaces expected here are the separator before the context, not indentation:
    // a null message contributes no characters.
    XLog::Write(nullptr, &m_log, "c");
    XLog::Error(nullptr, &m_log);
    EXPECT_EQ(Utf16Bytes(L"  [c]\r\n*** Error: \r\n"), Main());
    EXPECT_EQ(Utf16Bytes(L"\r\n"), Error());
}

TEST_F(XLogTest, NullTargetStillMovesTheIndentation)
{
    // A null target writes nothing but still updates the shared depth, which is why "shown" is
    // indented by a marker that appears in no file.
    XLog::Write(L"->->hidden", nullptr);
    XLog::Error(L"hidden", nullptr);
    XLog::Write(L"shown", &m_log);
    XLog::Write(L"<-<-hidden", nullptr);
    XLog::Write(L"open", nullptr, nullptr, false);
    XLog::Write(L"rest", &m_log);
    XLog::Write(L"out", &m_log);
    EXPECT_EQ(Utf16Bytes(L"  shown\r\nrest\r\nout\r\n"), Main());
}

TEST_F(XLogTest, MessagesAreNeverFormats)
{
    // Percent signs in the message and in the context must come out unchanged; passing either one
    // as a format string would consume them.
    XLog::Write(L"100% %s %d %n", &m_log, "%s");
    XLog::Error(L"%s%s", &m_log);
    EXPECT_EQ(Utf16Bytes(L"100% %s %d %n  [%s]\r\n*** Error: %s%s\r\n"), Main());
}

TEST_F(XLogTest, NonAsciiTextIsUtf16)
{
    // The last character lies outside the 16-bit range and takes a surrogate pair, so it fills
    // four bytes in the file.
    XLog::Write(L"\u00e9\u20ac\U0001F600", &m_log);
    EXPECT_EQ(Utf16Bytes(L"\u00e9\u20ac\U0001F600\r\n"), Main());
}

TEST_F(XLogTest, ThreadsKeepTheIndentationBalanced)
{
    // Each thread closes what it opened, so the depth must end at zero. A lost update among the
    // 1200 pairs could leave a remainder, which would show as spaces before "after".
    std::thread threads[4];
    for (auto& thread : threads) {
        thread = std::thread([] {
            for (int i = 0; i < 300; ++i) {
                XLog::Write(L"->->t", nullptr);
                XLog::Write(L"<-<-t", nullptr);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    XLog::Write(L"after", &m_log);
    EXPECT_EQ(Utf16Bytes(L"after\r\n"), Main());
}

// Lines from several threads to one file each come out whole, and each thread's lines in its order.
TEST_F(XLogTest, LinesFromSeveralThreadsStayWhole)
{
    // Both are constant expressions, so the lambda can read kLines without capturing it.
    const int kThreads = 4, kLines = 250;
    std::thread threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads[t] = std::thread([this, t] {
            for (int i = 0; i < kLines; ++i) {
                // The padding runs from 0 to 36 characters, so lines differ in length and a
                // mixed-up line does not match its expected text.
                const std::wstring text = L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i) +
                                          std::wstring(static_cast<size_t>(i % 37), L'x');
                XLog::Write(text.c_str(), &m_log, "ctx");
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const std::string bytes = Main();
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    int next[kThreads] = {};
    int lines = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(L"\r\n", start);
        ASSERT_NE(end, std::wstring::npos) << "unended text at " << start;
        const std::wstring line = text.substr(start, end - start);
        start = end + 2;
        int t = -1, i = -1;
        // %d stops at the first x of the padding, so i holds just the line number.
        ASSERT_EQ(swscanf(line.c_str(), L"thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]) << line;
        // Continuing from the number found, not from the one expected, keeps one gap from failing
        // all later lines of that thread.
        next[t] = i + 1;
        const std::wstring expected = L"thread " + std::to_wstring(t) + L" line " + std::to_wstring(i) +
                                      std::wstring(static_cast<size_t>(i % 37), L'x') + L"  [ctx]";
        EXPECT_EQ(line, expected);
        ++lines;
    }
    // The order check cannot notice lines missing at a thread's end; the total of 1000 does.
    EXPECT_EQ(lines, kThreads * kLines);
}

TEST(XLog, FormatLine)
{
    // The context and the line ending appear only when endLine is true, and null parts count as
    // empty.
    struct Case {
        const wchar_t* first;
        const wchar_t* message;
        const char* context;
        bool endLine;
        const wchar_t* expected;
    } cases[] = {
        {L"  ", L"m", "c", true, L"  m  [c]\r\n"},
        {nullptr, L"m", "c", false, L"m"},
        {L"*** Error: ", nullptr, nullptr, true, L"*** Error: \r\n"},
        {nullptr, nullptr, nullptr, false, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.expected), std::wstring(XLog::FormatLine(c.first, c.message, c.context, c.endLine)));
}

TEST(XLog, WritesFromAStaticDestructorAtExit)
{
    const std::wstring path = SyncTempPath(L"xlog-exit") + L".log";
    // Static destructors run when a process ends, so a child process does the logging and the file
    // is read after it. The path is quoted because it may contain spaces.
    ASSERT_EQ(0, RunSyncChild(L"log-at-exit \"" + path + L"\""));
    EXPECT_EQ(Utf16Bytes(L"->->exit\r\n  inner  [ExitLogger]\r\n<-<-exit\r\n"), ReadFileBytes(path));
    DeleteFileW(path.c_str());
}

TEST(XLog, KeepsTheLastError)
{
    // An event handle: every write to it fails and sets a last error of its own.
    HANDLE notAFile = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, notAFile);
    // Set after CreateEventW, which may change the last error itself. Both the error and the main
    // output then fail inside XLog::Error, and the value must still be there afterwards.
    SetLastError(ERROR_FILE_NOT_FOUND);
    XLog target = {notAFile, INVALID_HANDLE_VALUE, notAFile};
    XLog::Error(L"x", &target);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    CloseHandle(notAFile);
}

TEST(CreateGuidText, ThirtyTwoUpperCaseDigitsInMemoryOrder)
{
    std::set<std::wstring> seen;
    for (int i = 0; i < 50; ++i) {
        const XString text = CreateGuidText();
        ASSERT_EQ(32, text.GetCharCount());
        for (int p = 1; p <= 32; ++p) {
            const wchar_t ch = text.GetAt(p);
            EXPECT_TRUE((ch >= L'0' && ch <= L'9') || (ch >= L'A' && ch <= L'F')) << std::wstring(text);
        }
        // A random GUID's version 4 is the high digit of its third field, which lies little-endian.
        EXPECT_EQ(L'4', text.GetAt(15)) << std::wstring(text);
        EXPECT_TRUE(seen.insert(std::wstring(text)).second);
    }
}

}  // namespace

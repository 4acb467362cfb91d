// The tag tool stand-in on its own: requests written as the component writes them, replies read back from
// the same file while it is still held open.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "automation/tagguard.h"
#include "automation/tags.h"
#include "tests/common/testpaths.h"

namespace {

typedef std::vector<uint8_t> Bytes;

std::wstring ExeFolder()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    // Keeps the trailing backslash. Without any backslash, npos + 1 wraps to 0 and the result is
    // empty.
    return s.substr(0, s.find_last_of(L'\\') + 1);
}

std::wstring ToolPath()
{
    return ExeFolder() + L"..\\bin\\Quillpeek.exe";
}

void PutU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void PutText(Bytes& b, const std::wstring& text)
{
    for (wchar_t c : text) {
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
    }
}

uint32_t GetU32(const Bytes& b, size_t at)
{
    // The caller makes sure that 4 bytes from at exist; ReadReply checks the size first.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::wstring TextOf(const Bytes& b)
{
    std::wstring s;
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        s.push_back(wchar_t(b[i] | b[i + 1] << 8));
    return s;
}

struct Outcome {
    // Stays in place when the tool does not start or does not end in time, so none of the expected
    // codes 0 to 4 can match by accident.
    DWORD exitCode = 0xDEADBEEF;
    Bytes reply;
};

class Quillpeek : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(GetFileAttributesW(ToolPath().c_str()), INVALID_FILE_ATTRIBUTES) << "Quillpeek.exe not built";
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        m_folder = std::wstring(temp) + L"quillpeek-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::wstring(name.begin(), name.end()) + L"\\";
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        // A letter outside ASCII tests the path's way through the tool; the 1234 bytes written
        // below are the size that PopupDescribesTheFile expects.
        m_audio = m_folder + L"song \u00E9.wav";
        WriteFileBytes(m_audio, Bytes(1234, 0x55));
    }

    void TearDown() override
    {
        RemoveFolderTree(m_folder);
    }

    static void WriteFileBytes(const std::wstring& path, const Bytes& bytes)
    {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (!bytes.empty())
            WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        CloseHandle(h);
    }

    // Writes the request, runs the tool on it as the component does (two blanks before the option, the
    // request file held open and shared) and reads what the file holds afterwards.
    Outcome Run(const wchar_t* option, const Bytes& request)
    {
        Outcome out;
        std::wstring path = m_folder + L"ZoP" + std::to_wstring(++m_requests);
        // Sharing both reading and writing lets the tool open the file while this handle is open;
        // it puts its reply in place of the request.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        if (!request.empty())
            WriteFile(file, request.data(), DWORD(request.size()), &done, nullptr);

        std::wstring command = L"\"" + ToolPath() + L"\"  " + option + L"\"" + path + L"\"";
        STARTUPINFOW si = {sizeof si};
        PROCESS_INFORMATION pi = {};
        if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS,
                           nullptr, nullptr, &si, &pi)) {
            // A tool that hangs is ended after 30 s and exitCode keeps its start value, which
            // fails the caller's check.
            if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0)
                GetExitCodeProcess(pi.hProcess, &out.exitCode);
            else
                TerminateProcess(pi.hProcess, 0);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        } else {
            ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        }

        LARGE_INTEGER size = {}, zero = {};
        // Size and position are taken anew: the tool may have changed the length, and this handle
        // still stands behind the request it wrote. When the tool leaves the file alone, the reply
        // equals the request.
        GetFileSizeEx(file, &size);
        SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
        out.reply.resize(size_t(size.QuadPart));
        if (!out.reply.empty())
            ReadFile(file, out.reply.data(), DWORD(out.reply.size()), &done, nullptr);
        CloseHandle(file);
        DeleteFileW(path.c_str());
        return out;
    }

    // L, the block, the marker and the path, as the component's tag write lays them out.
    Bytes WriteRequest(const Bytes& block, uint32_t marker, const std::wstring& audio)
    {
        // With a block of 24 bytes, L lies at 0, the block at 4, the marker at 28 and the path at
        // 32, running to the end without a length of its own.
        Bytes r;
        PutU32(r, uint32_t(block.size()));
        r.insert(r.end(), block.begin(), block.end());
        PutU32(r, marker);
        PutText(r, audio);
        return r;
    }

    static Bytes OneElement(const wchar_t* name, const wchar_t* value)
    {
        XIDTag tag;
        tag.Add(name, value);
        XByteBuffer b;
        tag.Serialise(b);
        return Bytes(b.GetData(), b.GetData() + b.GetSize());
    }

    Bytes PathRequest(const std::wstring& audio)
    {
        Bytes r;
        PutText(r, audio);
        return r;
    }

    // Parses an "IDTG" reply into "name=value|..."; "no reply" when the frame is wrong.
    static std::wstring ReadReply(const Bytes& reply)
    {
        // The stored length covers what follows the first 8 bytes. Testing the size first keeps
        // memcmp and GetU32 within the reply. An empty tag gives an empty string, which differs
        // from "no reply".
        if (reply.size() < 8 || std::memcmp(reply.data(), "IDTG", 4) != 0 || GetU32(reply, 4) != reply.size() - 8)
            return L"no reply";
        XIDTag tag;
        tag.Deserialise(reply.data() + 8, int(reply.size() - 8));
        std::wstring s;
        for (int i = 0; i < tag.GetCount(); ++i)
            s += (i ? L"|" : L"") + std::wstring(tag.GetAt(i)->name.GetBuffer()) + L"=" + tag.GetAt(i)->value.GetBuffer();
        return s;
    }

    std::wstring m_folder;
    std::wstring m_audio;
    int m_requests = 0;
};

TEST_F(Quillpeek, WritesATagAndReadsItBack)
{
    // count 1, S = 20, TITLE and NUL, X and NUL.
    Bytes block = OneElement(L"TITLE", L"X");
    // 4 bytes of count, then S = 20: its own 4 bytes and 8 characters of 2 bytes.
    ASSERT_EQ(block.size(), 24u);
    Outcome write = Run(L"--SetTags=", WriteRequest(block, kTagWriteGuardMarker, m_audio));
    EXPECT_EQ(write.exitCode, 0u);

    Outcome read = Run(L"--GetAudioInf=", PathRequest(m_audio));
    EXPECT_EQ(read.exitCode, 0u);
    Bytes expected = {'I', 'D', 'T', 'G'};
    PutU32(expected, 24);
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(read.reply, expected);
}

TEST_F(Quillpeek, LaterWritesReplaceAndAdd)
{
    EXPECT_EQ(Run(L"--SetTags=", WriteRequest(OneElement(L"TITLE", L"X"), kTagWriteGuardMarker, m_audio)).exitCode, 0u);
    EXPECT_EQ(Run(L"--SetTags=", WriteRequest(OneElement(L"ARTIST", L"A"), kTagWriteGuardMarker, m_audio)).exitCode, 0u);
    EXPECT_EQ(Run(L"--SetTags=", WriteRequest(OneElement(L"title", L"Y \u65E5"), kTagWriteGuardMarker, m_audio)).exitCode, 0u);
    // Names match regardless of case. The third write replaces TITLE in its place, ahead of
    // ARTIST, and the new spelling of the name is kept.
    EXPECT_EQ(ReadReply(Run(L"--GetAudioInf=", PathRequest(m_audio)).reply), L"title=Y \u65E5|ARTIST=A");
}

TEST_F(Quillpeek, FileWithoutTagsGivesAnEmptyTag)
{
    Outcome read = Run(L"--GetAudioInf=", PathRequest(m_audio));
    EXPECT_EQ(read.exitCode, 0u);
    // Length 4, then a block that is just the count 0; a file without tags is a normal reply, not
    // an error.
    Bytes expected = {'I', 'D', 'T', 'G', 4, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(read.reply, expected);
}

TEST_F(Quillpeek, BadWriteRequestsChangeNothing)
{
    Bytes block = OneElement(L"TITLE", L"X");
    Bytes wrongMarker = WriteRequest(block, kTagWriteGuardMarker ^ 1, m_audio);
    Bytes longL = WriteRequest(block, kTagWriteGuardMarker, m_audio);
    // L becomes 0x7F0000F0; a tool that used it unchecked would look for the marker far outside
    // the request.
    longL[0] = 0xF0;
    longL[3] = 0x7F;  // L near 2^31
    Bytes shortRequest = {24, 0, 0};
    // Code 4 stands for a malformed request, 3 for a missing audio file; the last request is well
    // formed, so the file is all that can fail.
    const struct { const char* what; Bytes request; DWORD exitCode; } cases[] = {
        {"wrong guard marker", wrongMarker, 4},
        {"L beyond the request", longL, 4},
        {"request shorter than L and marker", shortRequest, 4},
        {"empty request", Bytes(), 4},
        {"missing audio file", WriteRequest(block, kTagWriteGuardMarker, m_folder + L"missing.wav"), 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(L"--SetTags=", c.request).exitCode, c.exitCode) << c.what;
    // An empty tag shows that none of the refused writes reached the audio file's tags. The check
    // after it shows that no .qptags file was left for audio that does not exist.
    EXPECT_EQ(ReadReply(Run(L"--GetAudioInf=", PathRequest(m_audio)).reply), L"");
    EXPECT_EQ(GetFileAttributesW((m_folder + L"missing.wav.qptags").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Quillpeek, PopupDescribesTheFile)
{
    Run(L"--SetTags=", WriteRequest(OneElement(L"TITLE", L"X"), kTagWriteGuardMarker, m_audio));
    Outcome popup = Run(L"--GetPopup=", PathRequest(m_audio));
    EXPECT_EQ(popup.exitCode, 0u);
    // TextOf would hide an odd byte at the end. The popup text has no frame and no closing NUL.
    EXPECT_EQ(popup.reply.size() % 2, 0u);
    EXPECT_EQ(TextOf(popup.reply), L"File: song \u00E9.wav\r\nSize: 1234 bytes\r\nTag elements: 1");
}

TEST_F(Quillpeek, MissingAudioFileGivesAnEmptyReply)
{
    std::wstring missing = m_folder + L"missing.wav";
    Outcome read = Run(L"--GetAudioInf=", PathRequest(missing));
    EXPECT_EQ(read.exitCode, 3u);
    // Run wrote the path into the file, so an empty reply shows that the tool cleared the request
    // on failure.
    EXPECT_TRUE(read.reply.empty());
    Outcome popup = Run(L"--GetPopup=", PathRequest(missing));
    EXPECT_EQ(popup.exitCode, 3u);
    EXPECT_TRUE(popup.reply.empty());
}

TEST_F(Quillpeek, UnknownOptionOrMissingRequestFile)
{
    Outcome unknown = Run(L"--Other=", PathRequest(m_audio));
    EXPECT_EQ(unknown.exitCode, 1u);
    // Here the request comes back untouched, unlike with a missing audio file.
    EXPECT_EQ(TextOf(unknown.reply), m_audio);

    // Run would create the request file, so this case starts the tool itself; the blank in the
    // name needs the quotes.
    std::wstring command = L"\"" + ToolPath() + L"\"  --GetPopup=\"" + m_folder + L"no request\"";
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &si, &pi));
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 2u);
}

} // namespace

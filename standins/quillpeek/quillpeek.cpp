// Quillpeek stand-in: answers the component's tag and property requests.
//
//   Quillpeek.exe --GetAudioInf=<request>   request: audio path; reply: "IDTG", L, UTF-16 tag block of L bytes
//   Quillpeek.exe --SetTags=<request>       request: L, tag block, guard marker, audio path; no reply
//   Quillpeek.exe --GetPopup=<request>      request: audio path; reply: UTF-16LE text about the file
//
// Texts are UTF-16LE without mark or NUL; integers 32-bit little-endian. The reply replaces the request in
// the same file, which the caller keeps open (so it is opened with read and write sharing).
//
// Tags live in a side file "<audio path>.qptags": the 4 bytes "QPT1", then a UTF-16 tag block.
//
// Exit codes: 0 done, 1 bad command line, 2 request file unusable, 3 audio file missing,
// 4 malformed write request or wrong guard marker, 5 side file not written.

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "automation/tagguard.h"
#include "automation/tags.h"
#include "standins/filehandle.h"

namespace {

enum ExitCode { Done = 0, BadUsage = 1, BadRequestFile = 2, NoAudioFile = 3, BadWriteRequest = 4, NoSideFile = 5 };

const char kSideMagic[4] = {'Q', 'P', 'T', '1'};

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

std::wstring Utf16Text(const uint8_t* p, size_t bytes)
{
    std::wstring s;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        wchar_t c = wchar_t(p[i] | p[i + 1] << 8);
        if (c == L'\0')
            break;
        s.push_back(c);
    }
    return s;
}

bool ReadAll(HANDLE h, std::vector<uint8_t>& bytes)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size) || size.QuadPart > 0x7FFFFFFF)
        return false;
    bytes.resize(size_t(size.QuadPart));
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN))
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(h, bytes.data() + done, DWORD(bytes.size() - done), &got, nullptr) || got == 0)
            return false;
        done += got;
    }
    return true;
}

// Replaces the whole content of the open file.
bool Rewrite(HANDLE h, const void* data, size_t size)
{
    LARGE_INTEGER zero = {};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN))
        return false;
    DWORD written = 0;
    if (size && (!WriteFile(h, data, DWORD(size), &written, nullptr) || written != size))
        return false;
    return SetEndOfFile(h) != FALSE;
}

bool AudioFileExists(const std::wstring& path, uint64_t* size = nullptr)
{
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (size)
        *size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

std::wstring SidePath(const std::wstring& audioPath)
{
    return audioPath + L".qptags";
}

// A missing or unreadable side file gives an empty tag.
void LoadTags(const std::wstring& audioPath, XIDTag& tag)
{
    tag.DeleteElements();
    Handle h(CreateFileW(SidePath(audioPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    std::vector<uint8_t> bytes;
    if (!h.valid() || !ReadAll(h.get(), bytes) || bytes.size() < 4 || std::memcmp(bytes.data(), kSideMagic, 4))
        return;
    tag.Deserialise(bytes.data() + 4, int(bytes.size() - 4));
}

bool SaveTags(const std::wstring& audioPath, const XIDTag& tag)
{
    XByteBuffer block;
    if (!tag.Serialise(block))
        return false;
    std::vector<uint8_t> bytes(kSideMagic, kSideMagic + 4);
    bytes.insert(bytes.end(), block.GetData(), block.GetData() + block.GetSize());
    Handle h(CreateFileW(SidePath(audioPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    return h.valid() && Rewrite(h.get(), bytes.data(), bytes.size());
}

int GetAudioInf(HANDLE request, const std::vector<uint8_t>& bytes)
{
    std::wstring audioPath = Utf16Text(bytes.data(), bytes.size());
    if (!AudioFileExists(audioPath)) {
        Rewrite(request, nullptr, 0);
        return NoAudioFile;
    }
    XIDTag tag;
    LoadTags(audioPath, tag);
    XByteBuffer block;
    if (!tag.Serialise(block))
        return BadRequestFile;
    std::vector<uint8_t> reply = {'I', 'D', 'T', 'G'};
    PutU32(reply, block.GetSize());
    reply.insert(reply.end(), block.GetData(), block.GetData() + block.GetSize());
    return Rewrite(request, reply.data(), reply.size()) ? Done : BadRequestFile;
}

int SetTags(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 8)
        return BadWriteRequest;
    uint64_t length = GetU32(bytes.data());
    if (length > bytes.size() - 8)
        return BadWriteRequest;
    if (GetU32(bytes.data() + 4 + length) != kTagWriteGuardMarker)
        return BadWriteRequest;
    size_t pathAt = size_t(8 + length);
    std::wstring audioPath = Utf16Text(bytes.data() + pathAt, bytes.size() - pathAt);
    if (!AudioFileExists(audioPath))
        return NoAudioFile;

    XIDTag update;
    update.Deserialise(bytes.data() + 4, int(length));
    XIDTag tag;
    LoadTags(audioPath, tag);
    tag.Merge(update, true, false);
    return SaveTags(audioPath, tag) ? Done : NoSideFile;
}

int GetPopup(HANDLE request, const std::vector<uint8_t>& bytes)
{
    std::wstring audioPath = Utf16Text(bytes.data(), bytes.size());
    uint64_t size = 0;
    if (!AudioFileExists(audioPath, &size)) {
        Rewrite(request, nullptr, 0);
        return NoAudioFile;
    }
    XIDTag tag;
    LoadTags(audioPath, tag);
    size_t slash = audioPath.find_last_of(L"\\/");
    std::wstring text = L"File: " + (slash == std::wstring::npos ? audioPath : audioPath.substr(slash + 1)) +
                        L"\r\nSize: " + std::to_wstring(size) + L" bytes\r\nTag elements: " +
                        std::to_wstring(tag.GetCount());
    std::vector<uint8_t> reply;
    for (wchar_t c : text) {
        reply.push_back(uint8_t(c));
        reply.push_back(uint8_t(c >> 8));
    }
    return Rewrite(request, reply.data(), reply.size()) ? Done : BadRequestFile;
}

// The request file's path after "<option>=", or empty when the argument is not that option.
std::wstring OptionValue(const wchar_t* arg, const wchar_t* option)
{
    size_t n = wcslen(option);
    if (_wcsnicmp(arg, option, n) != 0)
        return std::wstring();
    return std::wstring(arg + n);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return BadUsage;
    enum { Read, Write, Popup } kind;
    std::wstring requestPath;
    if (!(requestPath = OptionValue(argv[1], L"--GetAudioInf=")).empty())
        kind = Read;
    else if (!(requestPath = OptionValue(argv[1], L"--SetTags=")).empty())
        kind = Write;
    else if (!(requestPath = OptionValue(argv[1], L"--GetPopup=")).empty())
        kind = Popup;
    else
        return BadUsage;

    // The component keeps the request file open while the tool runs.
    Handle request(CreateFileW(requestPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::vector<uint8_t> bytes;
    if (!request.valid() || !ReadAll(request.get(), bytes))
        return BadRequestFile;

    switch (kind) {
    case Read:
        return GetAudioInf(request.get(), bytes);
    case Write:
        return SetTags(bytes);
    default:
        return GetPopup(request.get(), bytes);
    }
}

// The converter object.
#include "automation/converter.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "automation/module.h"
#include "automation/settingsdlg.h"
#include "automation/tagguard.h"
#include "automation/tags.h"
#include "xtoolkit/xenv.h"
#include "xtoolkit/xfile.h"
#include "xtoolkit/xfilesystem.h"
#include "xtoolkit/xpath.h"
#include "xtoolkit/xprocess.h"
#include "xtoolkit/xregistry.h"

namespace {

// The no-window flag keeps a console child from opening a console on screen; the converter and the
// tag tool are both started with these flags.
const DWORD kChildFlags = CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS;
const DWORD kPollIntervalMs = 25;
// Replies larger than this are not read.
const uint64_t kMaxReplyBytes = 0x7FFFFFF0;

// A 32-bit build stops here, since the structure takes 68 bytes there.
static_assert(sizeof(STARTUPINFOW) == 104, "STARTUPINFOW of 64-bit Windows");

// A null BSTR counts as the empty text.
const wchar_t* Text(BSTR text)
{
    return text ? text : L"";
}

// A new BSTR for an [out, retval] pointer; what it held is neither read nor freed.
HRESULT NewResult(BSTR* out, const wchar_t* text)
{
    *out = SysAllocString(text ? text : L"");
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Replaces the BSTR of an in/out pointer.
HRESULT ReplaceResult(BSTR* inOut, const wchar_t* text)
{
    // SysReAllocString frees the old string, so *inOut must hold a valid BSTR or null on entry,
    // not uninitialised memory.
    return SysReAllocString(inOut, text ? text : L"") ? S_OK : E_OUTOFMEMORY;
}

// The option literal, then the value between double quotes (nothing inside is escaped).
void AppendOption(XString& text, const wchar_t* option, const wchar_t* value)
{
    // For the option " -infile=" and the value C:\a.wav this appends -infile="C:\a.wav" with a
    // blank before it; the separating blank comes from the option literal.
    text += option;
    text += L'"';
    text += value;
    text += L'"';
}

// The folder of this component's DLL, with a trailing backslash.
XString ComponentFolder()
{
    return GetModuleFolder(ModuleHandle());
}

// Closes the kernel handle it holds.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
    // A copy would close the same handle a second time, so ownership cannot be duplicated.
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { Close(); }

    HANDLE Get() const { return m_handle; }
    // Null and INVALID_HANDLE_VALUE both count as no handle, because Windows calls report failure
    // with one or the other.
    bool IsValid() const { return m_handle && m_handle != INVALID_HANDLE_VALUE; }
    void Close()
    {
        if (IsValid())
            CloseHandle(m_handle);
        // The reset makes Close repeatable: RunConversion closes the pipe ends early, and the
        // destructor then finds nothing left to close.
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle;
};

} // namespace

CConverter::CConverter() = default;

CConverter::~CConverter()
{
    // The error file is kept after a batch so that get_WasConvError and GetConversionError can
    // still read it; it is absent if GoConversion never got as far as making it.
    if (m_errorFile)
        m_errorFile->Delete();
    m_addFromFile.RemoveAll();
    m_fromList.RemoveAll();
    m_toList.RemoveAll();
    m_toFolder.Empty();
}

// Three switches that are accepted and change nothing; the getters leave the caller's value as it was
// (a null pointer is still refused).
STDMETHODIMP CConverter::get_VolumeNormalize(LONG* pVal) { return pVal ? S_OK : E_POINTER; }
STDMETHODIMP CConverter::put_VolumeNormalize(LONG) { return S_OK; }
STDMETHODIMP CConverter::get_PreserveTags(LONG* pVal) { return pVal ? S_OK : E_POINTER; }
STDMETHODIMP CConverter::put_PreserveTags(LONG) { return S_OK; }
STDMETHODIMP CConverter::get_DeleteSourceFiles(LONG* pVal) { return pVal ? S_OK : E_POINTER; }
STDMETHODIMP CConverter::put_DeleteSourceFiles(LONG) { return S_OK; }
STDMETHODIMP CConverter::abc() { return S_OK; }

// No flag is stored: the answer is 1 exactly while a target folder is set.
STDMETHODIMP CConverter::get_ConvertToFolder(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = m_toFolder.IsEmpty() ? 0 : 1;
    return S_OK;
}

// Zero clears the folder, which also turns GoConversion back to the explicit pairs. Other values
// change nothing, so folder mode is entered through put_ToFolder.
STDMETHODIMP CConverter::put_ConvertToFolder(LONG newVal)
{
    if (newVal == 0)
        m_toFolder.Empty();
    return S_OK;
}

STDMETHODIMP CConverter::get_ToFolder(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    return ComCall([&] { return NewResult(pVal, m_toFolder); });
}

STDMETHODIMP CConverter::put_ToFolder(BSTR newVal)
{
    return ComCall([&] {
        m_toFolder = Text(newVal);
        return S_OK;
    });
}

STDMETHODIMP CConverter::get_GetCompressions(LONG Index, BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    return ComCall([&] {
        XString result;
        const XString folder = ComponentFolder();
        if (!folder.IsEmpty()) {
            XDirIterator entries(L"encoder\\*.dll", folder);
            // Index counts every entry of the listing; a folder yields nothing.
            for (LONG counter = 0; entries.Next(); ++counter) {
                // With x.dll, a folder y.dll and z.dll listed in that order, Index 0 finds x.dll,
                // 1 finds nothing and 2 finds z.dll. A negative Index never matches.
                if (!entries.IsFolder() && counter == Index) {
                    result = XPath::GetFileTitle(entries.GetName());
                    break;
                }
            }
        }
        // No match is not an error: the caller gets an empty string with S_OK, so an empty result
        // alone does not prove that the listing has ended.
        return NewResult(pVal, result);
    });
}

// Draining keeps the child moving, because a full pipe would block its next write and it would not
// reach its end. The zero timeout tests the process without waiting.
bool CConverter::PollConverterProcess(HANDLE process, XPipe& stdoutPipe, XPipe& stderrPipe)
{
    bool broken = false;
    stderrPipe.Drain(&broken);
    stdoutPipe.Drain(&broken);
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// Hands the options over in a temporary file, so the command line carries just that file's path,
// then blocks until the converter has ended. The result says that the process ran, not that the
// conversion succeeded; the exit code is not read.
bool CConverter::RunConversion(const wchar_t* fileFrom, const wchar_t* fileTo, const wchar_t* compression,
                               const wchar_t* settings, const wchar_t* errorFile)
{
    // Declared outside the inner scope so that it lives until the child, which is given its path,
    // has ended.
    XTempFile commandFile("ZoT");
    {
        XFile file(commandFile.GetPath(), GENERIC_WRITE, CREATE_ALWAYS, false, true, FILE_ATTRIBUTE_NORMAL);
        if (file.IsOpen()) {
            XString text;
            AppendOption(text, L" -infile=", fileFrom);
            AppendOption(text, L" -outfile=", fileTo);
            AppendOption(text, L" -convert_to=", compression);
            const XString tempFolder = XRegistry::GetString(L"ZoTempFileLocation");
            if (!tempFolder.IsEmpty())
                AppendOption(text, L" -tmpfolder=", tempFolder);
            if (errorFile && *errorFile)
                AppendOption(text, L" -errorfile=", errorFile);
            // Unlike the values above, the settings are appended without quotes, just as the
            // caller gave them; GoConversion passes an empty text.
            text += L' ';
            text += settings;
            file.WriteText(text, false);
        }
    }

    // Without the module's folder there is no converter to name.
    const XString folder = ComponentFolder();
    if (folder.IsEmpty())
        return false;
    XString commandLine = folder + L"Trakmill.exe";
    // Quoting comes before the option is added, so that only the program path is enclosed and
    // blanks in the folder do not split it.
    XPath::Quote(commandLine);
    AppendOption(commandLine, L" -zocmd=", commandFile.GetPath());
    // CreateProcessW may write into the command line.
    std::vector<wchar_t> writable(commandLine.GetBuffer(), commandLine.GetBuffer() + commandLine.GetLength());

    XPipe stdoutPipe;
    XPipe stderrPipe;
    if (!stdoutPipe.Create(false) || !stderrPipe.Create(false))
        return false;
    // The write ends move into owners of their own, so that early returns close them and they can
    // be closed before the read ends.
    OwnedHandle childOut(stdoutPipe.DetachWriteHandle());
    OwnedHandle childErr(stderrPipe.DetachWriteHandle());
    if (!childOut.IsValid() || !childErr.IsValid())
        return false;

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    // Without this flag CreateProcessW ignores the three standard handles below. The child gets no
    // standard input.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = childOut.Get();
    startup.hStdError = childErr.Get();
    PROCESS_INFORMATION info = {};
    // The null application name means that the program is taken from the command line; TRUE lets
    // the child inherit the write ends.
    const bool started = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, kChildFlags, nullptr,
                                        nullptr, &startup, &info) != FALSE;
    // Only the child holds the write ends now, so its pipes break when it ends.
    childOut.Close();
    childErr.Close();
    if (!started)
        return false;

    OwnedHandle process(info.hProcess);
    OwnedHandle thread(info.hThread);
    // Between polls the wait is on the process itself, so a child that ends is noticed at once; the
    // pipes are still drained at least every interval.
    while (!PollConverterProcess(process.Get(), stdoutPipe, stderrPipe)) {
        // A failed wait returns at once, so the Sleep keeps the loop from spinning.
        if (WaitForSingleObject(process.Get(), kPollIntervalMs) == WAIT_FAILED)
            Sleep(kPollIntervalMs);
    }
    return true;
}

// S_FALSE is still a success code, so a caller has to compare the result with S_OK to learn that
// the converter was not started.
STDMETHODIMP CConverter::Convert(BSTR FileFrom, BSTR FileTo, BSTR Compression, BSTR CompressionSettings,
                                 BSTR ErrorFile)
{
    return ComCall([&] {
        return RunConversion(Text(FileFrom), Text(FileTo), Text(Compression), Text(CompressionSettings),
                             Text(ErrorFile))
                   ? S_OK
                   : S_FALSE;
    });
}

STDMETHODIMP CConverter::AddFromFile(BSTR newVal)
{
    return ComCall([&] {
        m_addFromFile.Add(Text(newVal), 0);
        return S_OK;
    });
}

STDMETHODIMP CConverter::AddFromToFiles(BSTR FromFile, BSTR ToFile)
{
    return ComCall([&] {
        // The two lists run in parallel: entry i of one belongs to entry i of the other, so they
        // must be filled and cleared together.
        m_fromList.Add(Text(FromFile), 0);
        m_toList.Add(Text(ToFile), 0);
        return S_OK;
    });
}

// Converts the queued files one after another and returns when the last is done. With a target
// folder the pairs are rebuilt from the AddFromFile list and those from AddFromToFiles are
// dropped; without one, only the explicit pairs run. The four numeric arguments are ignored.
STDMETHODIMP CConverter::GoConversion(BSTR ConversionType, LONG, LONG, LONG, LONG)
{
    return ComCall([&] {
        if (!m_toFolder.IsEmpty()) {
            // The backslash is added to a copy, so get_ToFolder still returns the folder as it was
            // set.
            XString folder = m_toFolder;
            XPath::EnsureBackslash(folder);
            m_fromList.RemoveAll();
            m_toList.RemoveAll();
            for (int i = 0; i < m_addFromFile.GetCount(); ++i) {
                const wchar_t* source = m_addFromFile.GetText(i);
                m_fromList.Add(source, 0);
                // If the folder is D:\out and GetFileTitle yields song, the target is D:\out\song.
                m_toList.Add(folder + XPath::GetFileTitle(source), 0);
            }
        }

        if (m_errorFile)
            m_errorFile->Create("err");
        else
            m_errorFile.emplace("err");
        const XString errorPath = m_errorFile->GetPath();

        const wchar_t* compression = Text(ConversionType);
        // A conversion that cannot be started does not stop the batch, since the result is
        // dropped; callers learn of errors through the shared error file.
        for (int i = 0; i < m_fromList.GetCount() && i < m_toList.GetCount(); ++i)
            RunConversion(m_fromList.GetText(i), m_toList.GetText(i), compression, L"", errorPath);

        // The queues are emptied for the next batch, while the target folder stays set.
        m_addFromFile.RemoveAll();
        m_fromList.RemoveAll();
        m_toList.RemoveAll();
        return S_OK;
    });
}

STDMETHODIMP CConverter::get_WasConvError(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    return ComCall([&] {
        uint64_t size = 0;
        // Before the first batch there is no file and the answer is 0, as it is when the size
        // cannot be read. An error file passed to Convert plays no part here.
        if (m_errorFile && !m_errorFile->GetPath().IsEmpty()) {
            bool failed = false;
            size = XFileSystem::GetFileSize(m_errorFile->GetPath(), &failed);
            if (failed)
                size = 0;
        }
        *pVal = size != 0 ? 1 : 0;
        return S_OK;
    });
}

STDMETHODIMP CConverter::GetConversionError(INT Index, BSTR* pRetError)
{
    if (!pRetError)
        return E_POINTER;
    return ComCall([&] {
        XString result;
        if (m_errorFile && !m_errorFile->GetPath().IsEmpty()) {
            XFile file(m_errorFile->GetPath(), GENERIC_READ, OPEN_EXISTING, false, true, FILE_ATTRIBUTE_NORMAL);
            if (file.IsOpen()) {
                XString line;
                // Index is a zero-based line number, and each call reads from the start of the
                // file. A negative Index, or one past the last line, leaves the result empty.
                for (INT count = 0; file.ReadLine(line, true); ++count) {
                    if (count == Index) {
                        result = line;
                        break;
                    }
                }
            }
        }
        return ReplaceResult(pRetError, result);
    });
}

bool CConverter::RunTagTool(const wchar_t* option, const XString& requestPath)
{
    const XString folder = ComponentFolder();
    if (folder.IsEmpty())
        return false;
    XString arguments;
    AppendOption(arguments, option, requestPath);
    return RunProcess(folder + L"Quillpeek.exe", arguments, true, TagToolTimeoutMs, false, kChildFlags, true);
}

// The request file serves both ways: it first holds the audio file's path, and once the tool has
// run, the reply is read back through the same open handle.
bool CConverter::ReadTextElement(const wchar_t* file, LONG index, XString& name, XString& value)
{
    name.Empty();
    value.Empty();
    XIDTag tag;
    XTempFile request("ZoP");
    {
        XFile reply(request.GetPath(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, false, true,
                    FILE_ATTRIBUTE_NORMAL);
        reply.WriteText(file, false);
        // Writing left the position behind the path, so the handle must go back to the start
        // before the reply is read.
        if (RunTagTool(L" --GetAudioInf=", request.GetPath()) && reply.Seek(0, XFile::FromStart)) {
            bool error = false;
            const uint64_t size = reply.GetSize(&error);
            XByteBuffer buffer;
            // Nine bytes are the four-byte mark, the four-byte length and at least one byte of
            // tag. The upper limit keeps the size within the casts to uint32_t and int.
            if (!error && size >= 9 && size <= kMaxReplyBytes && buffer.Resize(size)) {
                const uint32_t got = reply.Read(buffer.GetData(), static_cast<uint32_t>(size), XFile::FromCurrent);
                const uint8_t* data = buffer.GetData();
                if (got == size && std::memcmp(data, "IDTG", 4) == 0) {
                    uint32_t length = 0;
                    std::memcpy(&length, data + 4, 4);
                    const uint64_t available = size - 8;
                    // The stated length is capped by what is there: in a reply of 100 bytes that
                    // claims 500, 92 bytes are passed on.
                    const uint64_t used = length < available ? length : available;
                    tag.Deserialise(data + 8, static_cast<int>(used));
                }
            }
        }
    }

    LONG count = 0;
    for (int i = 0; i < tag.GetCount(); ++i) {
        const XIDTagElement* element = tag.GetAt(i);
        if (!element || !element->IsText())
            continue;
        // Only text elements are counted: if the tag holds text, a non-text element and text,
        // index 1 gives the third element.
        if (count++ == index) {
            name = element->name;
            value = element->value;
            return true;
        }
    }
    return false;
}

STDMETHODIMP CConverter::ReadIDTag(BSTR File, LONG Index, BSTR* pRetElement, BSTR* pRetValue)
{
    if (!pRetElement || !pRetValue)
        return E_POINTER;
    return ComCall([&] {
        XString name;
        XString value;
        ReadTextElement(Text(File), Index, name, value);
        HRESULT hr = ReplaceResult(pRetElement, name);
        if (SUCCEEDED(hr))
            hr = ReplaceResult(pRetValue, value);
        return hr;
    });
}

STDMETHODIMP CConverter::get_ReadIDTagElementValue(BSTR File, LONG Index, BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    return ComCall([&] {
        XString name;
        XString value;
        XString result;
        // A found element always yields at least the separator, so an empty result tells the
        // caller that there is no text element at this index.
        if (ReadTextElement(Text(File), Index, name, value))
            result = name + L": " + value;
        return NewResult(pVal, result);
    });
}

STDMETHODIMP CConverter::WriteIDTag(BSTR File, BSTR Element, BSTR Value)
{
    return ComCall([&] {
        XIDTag tag;
        tag.Add(Text(Element), Text(Value));
        XByteBuffer block;
        if (!tag.Serialise(block))
            return S_OK;
        const uint32_t length = block.GetLength();
        const uint32_t marker = kTagWriteGuardMarker;
        XTempFile request("ZoP");
        {
            XFile file(request.GetPath(), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, false, true,
                       FILE_ATTRIBUTE_NORMAL);
            // The request is the block length, the block, the marker and the audio file's path, in
            // that order. With a block of 20 bytes the marker starts at offset 24 and the path at
            // 28.
            file.Write(&length, sizeof length, XFile::FromCurrent);
            file.Write(block.GetData(), length, XFile::FromCurrent);
            file.Write(&marker, sizeof marker, XFile::FromCurrent);
            file.WriteText(Text(File), false);
            // The tool's outcome is not passed on; S_OK is returned even if it did not run.
            RunTagTool(L" --SetTags=", request.GetPath());
        }
        return S_OK;
    });
}

STDMETHODIMP CConverter::get_AudioProperties(BSTR FileName, BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    return ComCall([&] {
        XString result;
        XTempFile request("ZoP");
        {
            XFile file(request.GetPath(), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, false, true,
                       FILE_ATTRIBUTE_NORMAL);
            if (file.IsOpen()) {
                file.WriteText(Text(FileName), false);
                if (RunTagTool(L" --GetPopup=", request.GetPath()) && file.Seek(0, XFile::FromStart)) {
                    bool error = false;
                    const uint64_t size = file.GetSize(&error);
                    // Zero-filled to whole units plus a NUL unit, so an odd last byte becomes a unit of
                    // its own and the text always ends inside the buffer.
                    XByteBuffer text;
                    // A reply of 5 bytes gets a buffer of 8 and one of 4 bytes a buffer of 6. A
                    // short read leaves the result empty.
                    if (!error && size != 0 && size <= kMaxReplyBytes &&
                        text.Resize(((size + 1) / 2 + 1) * 2, false, true) &&
                        file.Read(text.GetData(), static_cast<uint32_t>(size), XFile::FromCurrent) == size)
                        result = reinterpret_cast<const wchar_t*>(text.GetData());
                }
            }
        }
        return NewResult(pVal, result);
    });
}

STDMETHODIMP CConverter::get_ShowSettings(BSTR Compression, BSTR InCompSettings, BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    return ComCall([&] {
        const XString settings = ShowEncoderSettings(Text(Compression), Text(InCompSettings), ModuleHandle());
        return NewResult(pVal, settings);
    });
}

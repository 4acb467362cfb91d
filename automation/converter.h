// The converter object: conversions through the suite's converter, batches, tags and settings.
#pragma once

#include <windows.h>

#include <optional>

#include "automation/comobject.h"
#include "automation/vQNScripting.h"
#include "xtoolkit/xlists.h"
#include "xtoolkit/xpipe.h"
#include "xtoolkit/xstring.h"
#include "xtoolkit/xtempfile.h"

class CConverter : public XComObject<CConverter, IConverter, &IID_IConverter>
{
public:
    CConverter();
    ~CConverter() override;

    STDMETHODIMP get_VolumeNormalize(LONG* pVal) override;
    STDMETHODIMP put_VolumeNormalize(LONG newVal) override;
    STDMETHODIMP get_PreserveTags(LONG* pVal) override;
    STDMETHODIMP put_PreserveTags(LONG newVal) override;
    STDMETHODIMP get_DeleteSourceFiles(LONG* pVal) override;
    STDMETHODIMP put_DeleteSourceFiles(LONG newVal) override;
    STDMETHODIMP get_ConvertToFolder(LONG* pVal) override;
    STDMETHODIMP put_ConvertToFolder(LONG newVal) override;
    STDMETHODIMP get_ToFolder(BSTR* pVal) override;
    STDMETHODIMP put_ToFolder(BSTR newVal) override;
    STDMETHODIMP AddFromFile(BSTR newVal) override;
    STDMETHODIMP AddFromToFiles(BSTR FromFile, BSTR ToFile) override;
    STDMETHODIMP GoConversion(BSTR ConversionType, LONG NoOptions, LONG NoOverwrite, LONG NoConversionFinished,
                              LONG NoErrorLog) override;
    STDMETHODIMP get_GetCompressions(LONG Index, BSTR* pVal) override;
    STDMETHODIMP abc() override;
    STDMETHODIMP get_WasConvError(LONG* pVal) override;
    STDMETHODIMP GetConversionError(INT Index, BSTR* pRetError) override;
    STDMETHODIMP Convert(BSTR FileFrom, BSTR FileTo, BSTR Compression, BSTR CompressionSettings,
                         BSTR ErrorFile) override;
    STDMETHODIMP ReadIDTag(BSTR File, LONG Index, BSTR* pRetElement, BSTR* pRetValue) override;
    STDMETHODIMP WriteIDTag(BSTR File, BSTR Element, BSTR Value) override;
    STDMETHODIMP get_ShowSettings(BSTR Compression, BSTR InCompSettings, BSTR* pVal) override;
    STDMETHODIMP get_AudioProperties(BSTR FileName, BSTR* pVal) override;
    STDMETHODIMP get_ReadIDTagElementValue(BSTR File, LONG Index, BSTR* pVal) override;

    // Drains the child's standard error, then its standard output (the bytes are discarded); true once
    // the process has ended.
    static bool PollConverterProcess(HANDLE process, XPipe& stdoutPipe, XPipe& stderrPipe);

    // Time the tag tool is given before it is ended.
    enum : DWORD { TagToolTimeoutMs = 10000 };

private:
    // One conversion by the converter program; true when its process was started.
    bool RunConversion(const wchar_t* fileFrom, const wchar_t* fileTo, const wchar_t* compression,
                       const wchar_t* settings, const wchar_t* errorFile);
    // Name and value of the text element at index of the file's tag; false (both empty) when there is none.
    static bool ReadTextElement(const wchar_t* file, LONG index, XString& name, XString& value);
    // Runs the tag tool on a request file; true when it ended in time.
    static bool RunTagTool(const wchar_t* option, const XString& requestPath);

    XString m_toFolder;
    XStringList m_addFromFile;
    XStringList m_fromList;
    XStringList m_toList;
    // Made by the first batch (a temporary file is created as soon as its object is).
    std::optional<XTempFile> m_errorFile;
};

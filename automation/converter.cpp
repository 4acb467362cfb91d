// The converter object.
#include "automation/converter.h"

namespace {

HRESULT EmptyResult(BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = SysAllocString(L"");
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ZeroResult(LONG* out)
{
    if (!out)
        return E_POINTER;
    *out = 0;
    return S_OK;
}

} // namespace

CConverter::CConverter() = default;
CConverter::~CConverter() = default;

STDMETHODIMP CConverter::get_VolumeNormalize(LONG* pVal) { return ZeroResult(pVal); }
STDMETHODIMP CConverter::put_VolumeNormalize(LONG) { return S_OK; }
STDMETHODIMP CConverter::get_PreserveTags(LONG* pVal) { return ZeroResult(pVal); }
STDMETHODIMP CConverter::put_PreserveTags(LONG) { return S_OK; }
STDMETHODIMP CConverter::get_DeleteSourceFiles(LONG* pVal) { return ZeroResult(pVal); }
STDMETHODIMP CConverter::put_DeleteSourceFiles(LONG) { return S_OK; }
STDMETHODIMP CConverter::get_ConvertToFolder(LONG* pVal) { return ZeroResult(pVal); }
STDMETHODIMP CConverter::put_ConvertToFolder(LONG) { return S_OK; }
STDMETHODIMP CConverter::get_ToFolder(BSTR* pVal) { return EmptyResult(pVal); }
STDMETHODIMP CConverter::put_ToFolder(BSTR) { return S_OK; }
STDMETHODIMP CConverter::AddFromFile(BSTR) { return S_OK; }
STDMETHODIMP CConverter::AddFromToFiles(BSTR, BSTR) { return S_OK; }
STDMETHODIMP CConverter::GoConversion(BSTR, LONG, LONG, LONG, LONG) { return S_OK; }
STDMETHODIMP CConverter::get_GetCompressions(LONG, BSTR* pVal) { return EmptyResult(pVal); }
STDMETHODIMP CConverter::abc() { return S_OK; }
STDMETHODIMP CConverter::get_WasConvError(LONG* pVal) { return ZeroResult(pVal); }
STDMETHODIMP CConverter::GetConversionError(INT, BSTR* pRetError) { return pRetError ? S_OK : E_POINTER; }
STDMETHODIMP CConverter::Convert(BSTR, BSTR, BSTR, BSTR, BSTR) { return S_OK; }
STDMETHODIMP CConverter::ReadIDTag(BSTR, LONG, BSTR* pRetElement, BSTR* pRetValue)
{
    return pRetElement && pRetValue ? S_OK : E_POINTER;
}
STDMETHODIMP CConverter::WriteIDTag(BSTR, BSTR, BSTR) { return S_OK; }
STDMETHODIMP CConverter::get_ShowSettings(BSTR, BSTR InCompSettings, BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = SysAllocString(InCompSettings ? InCompSettings : L"");
    return *pVal ? S_OK : E_OUTOFMEMORY;
}
STDMETHODIMP CConverter::get_AudioProperties(BSTR, BSTR* pVal) { return EmptyResult(pVal); }
STDMETHODIMP CConverter::get_ReadIDTagElementValue(BSTR, LONG, BSTR* pVal) { return EmptyResult(pVal); }

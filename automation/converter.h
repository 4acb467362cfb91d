// The converter object: conversions through the suite's converter, batches, tags and settings.
#pragma once

#include "automation/comobject.h"
#include "automation/vQNScripting.h"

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
};

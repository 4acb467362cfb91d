// The four settings classes: they accept their calls and keep nothing.
#pragma once

#include "automation/comobject.h"
#include "automation/vQNScripting.h"

// Each settings class passes XComObject three things: itself, its interface and the address of
// that interface's IID. All three must belong together. Because the methods return S_OK for
// whatever numbers they get, a caller cannot use the result to check a range.
class CWaveSettings : public XComObject<CWaveSettings, IWaveSettings, &IID_IWaveSettings>
{
public:
    STDMETHODIMP Set(LONG Frequency, LONG Channels, LONG BitsPerSample) override;
};

class CMp3Settings : public XComObject<CMp3Settings, IMp3Settings, &IID_IMp3Settings>
{
public:
    STDMETHODIMP Set(LONG BitRate, LONG Frequency, LONG ChannelMode, LONG VbrMode) override;
    STDMETHODIMP SetLame(LONG BitRate, LONG Frequency, LONG ChannelMode, LONG Mp3Encoding, LONG Mp3Preset,
                         LONG VBRMaxBitRate, LONG VBRQuality) override;
};

class COggSettings : public XComObject<COggSettings, IOggSettings, &IID_IOggSettings>
{
public:
    STDMETHODIMP Set(LONG BitRate, LONG Frequency, LONG Channels, LONG Encoding) override;
};

class CWMASettings : public XComObject<CWMASettings, IWMASettings, &IID_IWMASettings>
{
public:
    // The two BSTRs are neither read nor freed here.
    STDMETHODIMP SetWMA(BSTR Codec, BSTR Setting, LONG Type) override;
};

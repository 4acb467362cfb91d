// The settings classes keep no state: every call succeeds and changes nothing.
#include "automation/settings.h"

STDMETHODIMP CWaveSettings::Set(LONG, LONG, LONG)
{
    return S_OK;
}

STDMETHODIMP CMp3Settings::Set(LONG, LONG, LONG, LONG)
{
    return S_OK;
}

STDMETHODIMP CMp3Settings::SetLame(LONG, LONG, LONG, LONG, LONG, LONG, LONG)
{
    return S_OK;
}

STDMETHODIMP COggSettings::Set(LONG, LONG, LONG, LONG)
{
    return S_OK;
}

STDMETHODIMP CWMASettings::SetWMA(BSTR, BSTR, LONG)
{
    return S_OK;
}

// The encoder settings dialog.
#include "automation/settingsdlg.h"

#include "automation/module.h"
#include "automation/resource.h"

DlgCompContainer::DlgCompContainer(const wchar_t* compressionName, const wchar_t* settings, int64_t* result,
                                   HWND parent, bool modal, HMODULE module)
    : m_settings(settings), m_compressionName(compressionName), m_module(module ? module : ModuleHandle()),
      m_log{nullptr, nullptr, nullptr}
{
    // For a modal dialog the handlers below run inside this call, so the members they use must be
    // initialised before it.
    INT_PTR ended = OpenDialog(IDD_DLGCOMPCONTAINER, parent, modal, m_module);
    if (result)
        *result = static_cast<int64_t>(ended);
}

DlgCompContainer::~DlgCompContainer()
{
    // The window goes before the plug-in that may still own a panel in it.
    Destroy();
    m_encoder.DestroyInstance();
}

void DlgCompContainer::OnCreate()
{
    CenterOnScreen();
    XString caption = m_compressionName + L" Compression Settings";
    SetWindowTextW(m_window, caption);
    // If the encoder cannot be loaded, the dialog still opens, only without a panel.
    if (clZoCodecHandler::LoadEncoder(m_compressionName, m_encoder, &m_log, m_module))
        m_encoder.ShowConfigBit(m_window, 16, 16, m_settings);
}

void DlgCompContainer::OnDestroy()
{
    // The text is copied into m_settings before DestroyInstance, because the pointer comes from
    // the plug-in.
    const wchar_t* text = m_encoder.RemoveConfigBit(m_window);
    m_settings = XString(text);
    m_encoder.DestroyInstance();
}

void DlgCompContainer::OnOK()
{
    EndDialog(1);
}

void DlgCompContainer::OnCancel()
{
    EndDialog(0);
}

void DlgCompContainer::OnClose()
{
    EndDialog(0);
}

XString ShowEncoderSettings(const wchar_t* compressionName, const wchar_t* settings, HMODULE module)
{
    XString result(settings);
    int64_t ended = 0;
    DlgCompContainer dialog(compressionName, settings, &ended, nullptr, true, module);
    // OnDestroy replaces m_settings after Cancel too, so the end value, not the text, decides
    // which settings are returned.
    if (ended != 0)
        result = dialog.GetSettings();
    return result;
}

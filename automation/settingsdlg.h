// The encoder settings dialog: a modal frame with OK and Cancel in which an encoder plug-in shows
// its own settings panel.
#pragma once

#include <windows.h>
#include <stdint.h>

#include "automation/codechost.h"
#include "xtoolkit/xlog.h"
#include "xtoolkit/xstring.h"
#include "xwindow/xwindow.h"

class DlgCompContainer : public XWindow {
public:
    // Runs dialog 201 of module (null: this component's module) for the encoder named; a modal
    // dialog has ended when the constructor returns. result (may be null) receives the value
    // given to EndDialog: 1 for OK, 0 for Cancel, -1 when the dialog could not be created.
    DlgCompContainer(const wchar_t* compressionName, const wchar_t* settings, int64_t* result, HWND parent,
                     bool modal, HMODULE module = nullptr);
    ~DlgCompContainer() override;

    void OnClose() override;
    void OnCreate() override;
    void OnDestroy() override;
    void OnOK() override;
    void OnCancel() override;

    // The given settings, replaced by the panel's text once the dialog window is destroyed.
    const XString& GetSettings() const { return m_settings; }
    // The plug-in shown in the dialog (none loaded before the dialog starts or once it has ended).
    clZoEncoder& GetEncoder() { return m_encoder; }

private:
    XString m_settings;
    XString m_compressionName;
    clZoEncoder m_encoder;
    HMODULE m_module;
    // The plug-in may keep the log target it was created with: it lives as long as the instance.
    XLog m_log;
};

// Shows the settings panel of the encoder named (the file title of its DLL in the encoder folder
// of module, null: this component's module) and returns the settings the user chose with OK, or
// settings unchanged on any other way out.
XString ShowEncoderSettings(const wchar_t* compressionName, const wchar_t* settings, HMODULE module = nullptr);

// Resource identifiers of the module.
#pragma once
#define IDS_PROJNAME            100
#define IDR_CONVERTER           101
#define IDR_WAVESETTINGS        102
#define IDR_MP3SETTINGS         103
#define IDR_OGGSETTINGS         105
#define IDR_WMASETTINGS         107
// DlgCompContainer passes this number to OpenDialog, so the dialog template must carry it too.
#define IDD_DLGCOMPCONTAINER    201

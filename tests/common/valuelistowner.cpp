/*
 * Opens windows that host value lists, as a popup or from a dialog template, and routes their
 * messages through OnMessage: first to the test's hook, then to the lists in order until one
 * reports the message handled. What passes is recorded in the public vectors for the tests to
 * check. The free functions drive such a window by posting keys and pumping this thread's queue,
 * and read captions, rectangles and texts back from a list or its editor.
 */
#include "tests/common/valuelistowner.h"

#include "automation/resource.h"
#include "tests/common/testpaths.h"

namespace {

HMODULE DialogModule()
{
    // Loaded at the first call and kept until the process ends, so each dialog uses the same
    // module.
    static HMODULE module = LoadLibraryW(ComponentPath().c_str());
    return module;
}

}  // namespace

POINT ValueListOwner::Corner(Place place)
{
    return place == Place::Front ? POINT{800, 600} : POINT{0, 600};
}

bool ValueListOwner::OpenWindow(int clientWidth, int clientHeight, Place place)
{
    const POINT corner = Corner(place);
    RECT rect = {corner.x, corner.y, corner.x + clientWidth, corner.y + clientHeight};
    const DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
    const DWORD exStyle = place == Place::Front ? WS_EX_TOPMOST : 0;
    // Grows the client rectangle by the frame and caption, which pushes its top left corner
    // outwards; the offset then moves the outer corner back to the chosen place without changing
    // the size.
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    OffsetRect(&rect, corner.x - rect.left, corner.y - rect.top);
    Create(L"value list owner", rect, style, exStyle, nullptr, 0, nullptr, nullptr);
    if (!GetHandle())
        return false;
    ShowWindow(GetHandle(), place == Place::Front ? SW_SHOW : SW_SHOWNOACTIVATE);
    return true;
}

bool ValueListOwner::OpenAsDialog(Place place)
{
    if (OpenDialog(IDD_DLGCOMPCONTAINER, nullptr, false, DialogModule()) != 1)
        return false;
    const POINT corner = Corner(place);
    if (place == Place::Front) {
        SetWindowPos(GetHandle(), HWND_TOPMOST, corner.x, corner.y, 0, 0, SWP_NOSIZE);
        ShowWindow(GetHandle(), SW_SHOW);
    } else {
        // Without activation or a change of Z order, so a window put aside takes no focus from a
        // case in front.
        SetWindowPos(GetHandle(), nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(GetHandle(), SW_SHOWNOACTIVATE);
    }
    return true;
}

LRESULT ValueListOwner::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int& handled)
{
    // Noted before the hook and the lists run, so an id is recorded even when one of them handles
    // the message.
    if (message == WM_MEASUREITEM && lParam)
        measuredIds.push_back(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->CtlID);
    if (onMessage) {
        LRESULT result = onMessage(message, wParam, lParam, handled);
        // A result counts only with the flag set; otherwise it is dropped and the lists still get
        // the message.
        if (handled)
            return result;
    }
    for (XValueList* list : lists) {
        // A fresh flag for each list; the first that sets it ends the walk, and later lists do not
        // see the message.
        int listHandled = 0;
        LRESULT result = list->HandleOwnerMessage(window, message, wParam, lParam, listHandled);
        if (listHandled) {
            handledByList.push_back(message);
            handled = 1;
            return result;
        }
    }
    return 0;
}

void PumpMessages()
{
    MSG msg;
    // TranslateMessage is left out because PostKey posts its own WM_CHAR; translating the key down
    // as well could deliver the character twice.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

void PumpFor(DWORD ms)
{
    const DWORD start = GetTickCount();
    do {
        PumpMessages();
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms. The body runs once even for 0 ms.
        Sleep(1);
    } while (GetTickCount() - start < ms);
    PumpMessages();
}

void PostKey(HWND window, WORD key, wchar_t ch)
{
    // The scan code goes in from bit 16, above a repeat count of 1. With scan code 0x1E the key
    // down carries 0x001E0001 and the key up 0xC01E0001, where bits 30 and 31 say that the key was
    // down and is now released.
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(window, WM_KEYDOWN, key, scan | 1);
    if (ch)
        PostMessageW(window, WM_CHAR, ch, scan | 1);
    PostMessageW(window, WM_KEYUP, key, scan | 1 | (1u << 30) | (1u << 31));
    PumpMessages();
}

void PostText(HWND window, const wchar_t* text)
{
    for (const wchar_t* p = text; *p; ++p) {
        const SHORT scan = VkKeyScanW(*p);
        // A character without a key on the layout goes out with key 0 but still as WM_CHAR. The
        // low byte is the virtual key; the shift state above it is dropped, as the character
        // already carries its case.
        PostKey(window, scan == -1 ? 0 : LOBYTE(scan), *p);
    }
}

std::wstring Text(const wchar_t* text)
{
    return text ? text : L"";
}

XValueListItem Item(uint32_t kind, const wchar_t* caption, const wchar_t* value)
{
    XValueListItem item;
    item.kind = kind;
    item.caption = caption;
    item.value = value;
    return item;
}

std::vector<std::wstring> CaptionsOf(const XValueList& list)
{
    std::vector<std::wstring> captions;
    for (int i = 0; i < list.GetRowCount(); ++i)
        captions.push_back(Text(list.GetRow(i)->caption));
    return captions;
}

std::vector<std::wstring> KeysOf(const XValueList& list)
{
    std::vector<std::wstring> keys;
    for (int i = 0; i < list.GetRowCount(); ++i)
        keys.push_back(list.GetKey(i));
    return keys;
}

std::vector<std::wstring> ValuesOf(const XValueList& list)
{
    std::vector<std::wstring> values;
    for (int i = 0; i < list.GetRowCount(); ++i)
        values.push_back(Text(list.GetRow(i)->value));
    return values;
}

RECT ItemRectOf(const XValueList& list, int index)
{
    RECT rect = {};
    SendMessageW(list.GetListBox(), LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&rect));
    return rect;
}

HWND EditFieldOf(XValueList& list)
{
    XValueList::clValueControl& editor = list.GetEditor();
    return editor.GetHandle() ? editor.GetHandle() : editor.GetControl();
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::wstring WindowTextOf(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

RECT ChildRect(HWND child)
{
    RECT rect = {};
    GetWindowRect(child, &rect);
    // A null source window means screen coordinates; the rectangle is converted as two points, its
    // top left and bottom right corners.
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

int EditorLineHeight(const XValueList& list)
{
    HDC screen = GetDC(nullptr);
    XFont font(list.GetFont().GetHandle());
    const int height = font.GetTextHeight(screen, L"Aj") + ScaleToDpi(8);
    ReleaseDC(nullptr, screen);
    return height;
}

int TextWidthInListFont(const XValueList& list, const wchar_t* text)
{
    HDC screen = GetDC(nullptr);
    XFont font(list.GetFont().GetHandle());
    const int width = font.GetTextWidth(screen, text);
    ReleaseDC(nullptr, screen);
    return width;
}

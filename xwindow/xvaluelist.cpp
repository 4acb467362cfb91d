/*
 * Shows rows of captions and values in an owner-drawn list box and edits the selected row in place
 * with a real edit field, combo box or button laid over it. The owner window passes its messages
 * to HandleOwnerMessage, which draws rows and reacts to clicks and drags, while the hooked list
 * box sends its own keys and notifications through OnMessage. Both routes end in Select or
 * OpenEditor, which close the old editor, writing its text into the row, before opening the next.
 * The row records, the keys and the list box items run in parallel, so a change to one has to be
 * matched in the others.
 */
#include "xwindow/xvaluelist.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "xwindow/xwindow.h"

namespace {

const char kFace[] = "Tahoma";
// Canvas coordinates: the whole extent, and centred on it.
const int32_t kFull = XCanvas::FarEdge;
const int32_t kCentered = XCanvas::Centered;

// comctl32 exports its drag-list functions by ordinal only; they are looked up once, and comctl32 stays
// loaded.
struct DragListApi {
    // The pointers stay null when comctl32 or an ordinal is not found, so they are tested before
    // use.
    BOOL(WINAPI* makeDragList)(HWND) = nullptr;
    int(WINAPI* itemFromPoint)(HWND, POINT, BOOL) = nullptr;
    void(WINAPI* drawInsert)(HWND, HWND, int) = nullptr;
};

// The cast goes through a plain function pointer type because compilers warn about a direct cast
// between unlike signatures. An ordinal that is not found gives a null pointer.
template <class F> void Resolve(F& function, HMODULE module, WORD ordinal) {
    FARPROC found = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    function = reinterpret_cast<F>(reinterpret_cast<void (*)()>(found));
}

const DragListApi& DragList() {
    // A function-local static is set up once even when two threads arrive together. The library is
    // not freed again, as the pointers stay in use.
    static const DragListApi api = [] {
        DragListApi functions;
        if (HMODULE module = LoadLibraryW(L"comctl32.dll")) {
            Resolve(functions.makeDragList, module, 13);
            Resolve(functions.itemFromPoint, module, 14);
            Resolve(functions.drawInsert, module, 15);
        }
        return functions;
    }();
    return api;
}

// Set while HandleOwnerMessage works on this thread: the messages its work causes are left alone.
thread_local bool t_busy = false;

// Saves the flag it found and puts that back, so an inner scope that ends does not clear the flag
// for an outer one still at work.
class BusyScope {
public:
    BusyScope() : m_saved(t_busy) { t_busy = true; }
    ~BusyScope() { t_busy = m_saved; }

private:
    bool m_saved;
};

// The text of a window of any length, or an empty string when the reported length is 0 or less.
// The buffer starts zeroed with ten characters to spare, so a length of 5 gives 15, and its last
// character is set to zero again after the call so the string ends inside the buffer.
XString WindowText(HWND window) {
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    if (length <= 0)
        return XString();
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 10, L'\0');
    SendMessageW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    buffer.back() = L'\0';
    return XString(buffer.data());
}

XString ComboItemText(HWND combo, int index) {
    // CB_GETLBTEXT takes no buffer size, so the length has to be asked for first and the buffer
    // made from it.
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR || length < 0)
        return XString();
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 10, L'\0');
    if (SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buffer.data())) == CB_ERR)
        return XString();
    buffer.back() = L'\0';
    return XString(buffer.data());
}

// Changes A to Z and nothing else, so the result does not depend on the locale; accented letters
// match only themselves.
wchar_t AsciiLower(wchar_t ch) {
    return ch >= L'A' && ch <= L'Z' ? static_cast<wchar_t>(ch + (L'a' - L'A')) : ch;
}

// The first n characters of both are equal, ignoring ASCII case; both have at least n.
bool SamePrefixNoCase(const wchar_t* a, const wchar_t* b, int n) {
    for (int i = 0; i < n; ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

bool StartsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
    const size_t n = wcslen(prefix);
    // The length test comes first: SamePrefixNoCase reads n characters of both strings without
    // looking for an end.
    return wcslen(text) >= n && SamePrefixNoCase(text, prefix, static_cast<int>(n));
}

// Keys after which the editable choice completes the typed text: letters, digits and Space.
bool IsCompletionKey(WPARAM key) {
    // VkKeyScanW puts the virtual key in the low byte and the shift state in the high byte, so the
    // range follows the keyboard layout in use.
    const WPARAM first = LOBYTE(VkKeyScanW(L'a'));
    const WPARAM last = LOBYTE(VkKeyScanW(L'z'));
    return (key >= first && key <= last) || (key >= '0' && key <= '9') || key == VK_SPACE;
}

// Radio rows keep their group number as the size of the value and the checked state as its sign;
// this strips the sign, so -3 and 3 both give group 3.
int64_t Magnitude(int64_t value) {
    return value < 0 ? -value : value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The editor

XValueList::clValueControl::clValueControl()
    : m_row(-1), m_captionMode(0), m_button(nullptr), m_control(nullptr), m_listBox(nullptr), m_owner(nullptr),
      m_completionStart(0) {}

// Unhooks before destroying, so the messages of a dying control no longer reach this object.
// Nothing is committed here. The IsWindow tests cover controls that went earlier together with
// their parent list box.
XValueList::clValueControl::~clValueControl() {
    Detach();
    if (m_control && IsWindow(m_control))
        DestroyWindow(m_control);
    if (m_button && IsWindow(m_button))
        DestroyWindow(m_button);
}

// The height of a one-line field: the owner's font height plus 8 scaled pixels. It needs m_owner,
// so Open sets that before calling it; without an owner the result is 0.
int XValueList::clValueControl::LineHeight() const {
    if (!m_owner)
        return 0;
    XWindowDC screen;
    return m_owner->m_font.GetTextHeight(screen.GetDC(), L"Aj") + ScaleToDpi(8);
}

// The button text's width in the owner's font plus 20 scaled pixels of margin. Open uses the same
// figure to narrow the field and to place the button, so the two do not overlap.
int XValueList::clValueControl::GetButtonWidth(int row) const {
    const XValueListRow* record = m_owner ? m_owner->GetRow(row) : nullptr;
    if (!record)
        return 0;
    XWindowDC screen;
    return m_owner->m_font.GetTextWidth(screen.GetDC(), record->buttonText) + ScaleToDpi(20);
}

// The new window is a child of the list box, so its WM_COMMAND notifications arrive in
// XValueList::OnMessage and its coordinates are the list box's client ones. m_listBox and m_owner
// have to be set before the call.
HWND XValueList::clValueControl::CreateControl(const wchar_t* className, DWORD style, const wchar_t* text, int x,
                                               int y, int width, int height, DWORD exStyle) {
    HWND window = CreateWindowExW(exStyle, className, text, style, x, y, width, height, m_listBox, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window && m_owner)
        SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(m_owner->m_font.GetHandle()), TRUE);
    return window;
}

// An editable combo box shows the given text even when it is not among the options. A list-only
// one selects the option equal to it: the last one if there are duplicates, the first option if
// none matches. The combo styles used do not sort, so item indexes equal option indexes.
void XValueList::clValueControl::FillCombo(HWND combo, const XStringList& options, const wchar_t* select,
                                           bool editable) {
    if (!combo)
        return;
    int chosen = 0;
    for (int i = 0; i < options.GetCount(); ++i) {
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(options.GetText(i)));
        if (XString::Equals(options.GetText(i), select))
            chosen = i;
    }
    if (editable)
        SetWindowTextW(combo, select);
    else
        SendMessageW(combo, CB_SETCURSEL, chosen, 0);
}

// Puts the editor for one row over the list box. In caption mode it covers the space from the
// caption to column x, as an edit field or, with options, a combo box; otherwise the row's kind
// picks the control, and a disabled row gets none. A missing row or list box leaves everything
// closed.
void XValueList::clValueControl::Open(int row, HWND listBox, int x, bool captionMode, XValueList* owner,
                                      const XStringList* options, bool editable) {
    // Closing commits the previous editor and may run the owner's edit callback, which can change
    // the rows, so the row is looked up afterwards.
    Close(false, false);
    XValueListRow* record = owner ? owner->GetRow(row) : nullptr;
    if (!record || !listBox)
        return;
    m_captionMode = captionMode ? 1 : 0;
    m_owner = owner;
    m_listBox = listBox;

    RECT rect = {};
    SendMessageW(listBox, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&rect));
    const int rowHeight = owner->GetRowHeight();
    const int h = LineHeight();
    // Centres a one-line field on the row: with the row at 40, a row height of 24 and a field
    // height of 20, top is 40 + 12 - 10 = 42.
    const int top = rect.top + rowHeight / 2 - h / 2;
    const int rectWidth = rect.right - rect.left;
    const DWORD editStyle = 0x50010080;       // WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL
    const DWORD listStyle = 0x50210003;       // WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST
    const DWORD editableStyle = 0x50210042;   // the same with CBS_DROPDOWN | CBS_AUTOHSCROLL
    const int dropHeight = ScaleToDpi(200);
    bool innerEdit = false;
    int left = 0;

    if (captionMode) {
        left = record->captionX;
        // Stops 3 pixels short of the value column: with x at 150 and the caption at 10 the field
        // is 137 wide.
        const int width = x - record->captionX - 3;
        if (!options) {
            m_control = CreateControl(L"EDIT", editStyle, record->caption, left, top, width, h, WS_EX_CLIENTEDGE);
        } else {
            m_control = CreateControl(L"COMBOBOX", editable ? editableStyle : listStyle, L"", left, top, width,
                                      dropHeight, 0);
            FillCombo(m_control, *options, record->caption, editable);
            innerEdit = editable;
        }
    } else if (!record->disabled) {
        // The field starts 5 pixels left of the value. Without a width of its own it runs to the
        // row's right edge less 1: in a 300 pixel row with the value at 150, left is 145 and the
        // width 154.
        left = (record->valueX ? record->valueX : x) - 5;
        int width = record->valueWidth ? record->valueWidth : rectWidth - left - 1;
        const bool edited =
            record->kind == KindText || record->kind == KindEditableChoice || record->kind == KindChoice;
        // Leaves room for the button and a small gap beside it.
        if (edited && !record->buttonText.IsEmpty())
            width -= GetButtonWidth(row) + ScaleToDpi(3);
        switch (record->kind) {
        case KindText: {
            DWORD style = editStyle;
            int height = h;
            // A multi-line field grows with the line count, so 4 lines of 20 pixels make it 80
            // high and it covers neighbouring rows while open.
            if (record->lineCount > 1) {
                height = static_cast<int>(record->lineCount) * h;
                style |= 0x201044;  // ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL
            }
            m_control = CreateControl(L"EDIT", style, record->value, left, top, width, height, WS_EX_CLIENTEDGE);
            if (m_control)
                SendMessageW(m_control, EM_SETSEL, 0, -1);
            break;
        }
        case KindEditableChoice:
            m_control = CreateControl(L"COMBOBOX", editableStyle, L"", left, top, width, dropHeight, 0);
            FillCombo(m_control, record->options, record->value, true);
            innerEdit = true;
            break;
        case KindChoice:
            m_control = CreateControl(L"COMBOBOX", listStyle, L"", left, top, width, dropHeight, 0);
            FillCombo(m_control, record->options, record->value, false);
            break;
        // The other kinds get no control, but the button further down may still be made for them.
        default:
            break;
        }
    }

    if (m_control) {
        // Centred on the row whatever the control's own height.
        RECT window = {};
        // A combo box is created with the height of its open list, while its window is as tall as
        // the closed field. The real height is therefore measured before the control is centred.
        GetWindowRect(m_control, &window);
        SetWindowPos(m_control, nullptr, left, rect.top + rowHeight / 2 - (window.bottom - window.top) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Set once the control has been made and filled. Until then m_row is -1, so notifications
        // sent while the text is filled in do not count as live changes in XValueList::OnMessage.
        // A row with a button and no control keeps -1 too.
        m_row = row;
        // In an editable combo box the keys go to the edit field inside it, its first child, so
        // that one is hooked instead of the combo box itself.
        HWND hooked = innerEdit ? GetWindow(m_control, GW_CHILD) : m_control;
        if (!hooked)
            hooked = m_control;
        SendMessageW(hooked, EM_SETSEL, 0, -1);
        Attach(hooked);
    }

    // With a set value width the button ends where the value column ends: width 200 at 150 with a
    // 60 pixel button puts it at 290. Otherwise it sits at the row's right edge, 3 scaled pixels
    // in.
    if (!record->disabled && !captionMode && !record->buttonText.IsEmpty()) {
        const int width = GetButtonWidth(row);
        const int bx = record->valueWidth ? record->valueWidth + record->valueX + rect.left - width
                                          : rectWidth - width - ScaleToDpi(3);
        m_button = CreateControl(L"BUTTON", 0x50000000, record->buttonText, bx, top, width, h, 0);
    }

    // With no control to take the keys, the list box gets the focus, so the arrow keys and Space
    // still work on the row.
    SetFocus(m_control ? m_control : listBox);
}

// Copies the control's content into the row and leaves the control open. True is returned for a
// caption alone: Close then reports the change and may open the value editor. A value is stored
// just as surely, but the result is false.
bool XValueList::clValueControl::Commit() {
    if (m_row < 0 || !m_owner || !m_control)
        return false;
    XValueListRow* record = m_owner->GetRow(m_row);
    if (!record)
        return false;
    if (m_captionMode) {
        record->caption = WindowText(m_control);
        return true;
    }
    switch (record->kind) {
    case KindText:
    case KindEditableChoice:
        record->value = WindowText(m_control);
        break;
    case KindChoice: {
        const LRESULT chosen = SendMessageW(m_control, CB_GETCURSEL, 0, 0);
        // With nothing chosen in the list the row keeps its old value.
        if (chosen != CB_ERR)
            record->value = ComboItemText(m_control, static_cast<int>(chosen));
        break;
    }
    default:
        break;
    }
    return false;
}

// Commits and destroys the open control, then reports a written caption to the owner. With reopen
// the value editor follows a caption edit; with keepButton the button window survives, which the
// Return key uses. The result tells callers such as AddRow that a caption was written, so that
// they can open the editor later themselves. Calling it with nothing open is harmless.
bool XValueList::clValueControl::Close(bool reopen, bool keepButton) {
    bool written = false;
    int closedRow = -1;
    if (m_row != -1 && m_control) {
        // The focus leaves the control before it goes, to the list box: a focus that falls back to the
        // owner would open the editor again. A completion not taken is dropped on the way.
        HWND focus = GetFocus();
        if (m_listBox && focus && (focus == m_control || IsChild(m_control, focus)))
            SetFocus(m_listBox);
        // Read after the focus has moved, because losing it removes the suggested ending: if "ap"
        // was typed and completed to "apple", "ap" is stored.
        written = Commit();
        closedRow = m_row;
        // Forgotten first: what the control sends while it goes is no longer the editor's.
        HWND control = m_control;
        m_control = nullptr;
        m_row = -1;
        DestroyWindow(control);
    }
    if (m_button && !keepButton) {
        HWND button = m_button;
        m_button = nullptr;
        DestroyWindow(button);
    }
    // Destroying the control normally ends the hook through WM_NCDESTROY already; this covers a
    // hook that is still held.
    Detach();
    // The fields are cleared before the owner is told, since its callback or OpenEditor may open a
    // new editor in this same object. Clearing them afterwards would wipe out the new editor's
    // state.
    XValueList* owner = m_owner;
    m_owner = nullptr;
    m_listBox = nullptr;
    m_completion.Empty();
    if (owner && written) {
        owner->OnValueChanged(closedRow);
        if (reopen)
            owner->OpenEditor();
    }
    return written;
}

// For when the windows are already gone with the list box: it drops the handles without committing
// or destroying anything.
void XValueList::clValueControl::Forget() {
    Detach();
    m_row = -1;
    m_control = nullptr;
    m_button = nullptr;
    m_listBox = nullptr;
    m_owner = nullptr;
    m_completion.Empty();
}

// Completes the typed text from the first option that begins with it and selects the added part,
// so the next key typed replaces it. The typed characters keep their case: "ap" with the option
// "Apple" becomes "apple" with characters 2 to 5 selected. What was added is remembered so that
// WM_KILLFOCUS can take it away again.
void XValueList::clValueControl::AutoComplete(const XString& text, HWND comboBox) {
    m_completion.Empty();
    if (text.IsEmpty() || !comboBox)
        return;
    const LRESULT count = SendMessageW(comboBox, CB_GETCOUNT, 0, 0);
    if (count == CB_ERR || count <= 0)
        return;
    const int n = text.GetCharCount();
    for (int i = 0; i < static_cast<int>(count); ++i) {
        const XString item = ComboItemText(comboBox, i);
        // A shorter option cannot begin with the text.
        if (item.GetCharCount() < n || !SamePrefixNoCase(item, text, n))
            continue;
        XString completed(text);
        completed += item.GetBuffer() + n;
        SetWindowTextW(comboBox, completed);
        // The end -1 means to the end of the text. If the option is no longer than the typed text
        // the selection is empty, and WM_KILLFOCUS then has nothing to remove.
        SendMessageW(comboBox, CB_SETEDITSEL, 0, MAKELPARAM(n, -1));
        m_completion = completed;
        m_completionStart = n;
        return;
    }
}

// The list box is made with WS_CLIPCHILDREN, so repainting it leaves the editor's windows alone;
// they are invalidated separately.
void XValueList::clValueControl::Invalidate() {
    if (m_control)
        InvalidateRect(m_control, nullptr, FALSE);
    if (m_button)
        InvalidateRect(m_button, nullptr, FALSE);
}

bool XValueList::clValueControl::IsEditorWindow(HWND window) const {
    return window && (window == m_button || window == m_control);
}

// Sees the messages of the hooked control, or of the edit field inside an editable combo box. What
// is not marked handled goes on to the control's own procedure. After Close the owner is null and
// messages pass through untouched.
LRESULT XValueList::clValueControl::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                              int& handled) {
    XValueList* owner = m_owner;
    if (!owner)
        return 0;
    switch (message) {
    case WM_KILLFOCUS: {
        const XValueListRow* row = owner->GetRow(owner->GetSelection());
        // Only the completion made while typing goes, and only while it is still selected as it was made.
        if (row && row->kind == KindEditableChoice && !m_completion.IsEmpty()) {
            // The suggestion goes if the selection still starts where the typing ended, reaches
            // the end, and the text is unchanged. For "apple" completed from "ap" that is 2 to 5.
            // Pressing End first makes the selection empty, so the whole word stays.
            DWORD start = 0, end = 0;
            SendMessageW(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
            if (static_cast<int>(start) == m_completionStart && start < end &&
                static_cast<int>(end) == m_completion.GetCharCount() && WindowText(window) == m_completion)
                SendMessageW(window, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L""));
            m_completion.Empty();
        }
        return 0;
    }
    case WM_GETDLGCODE:
        handled = 1;
        // Asks for all keys, so a dialog does not take Tab, Return or the arrows before the cases
        // below see them.
        return DLGC_WANTALLKEYS;
    case WM_KEYDOWN: {
        if (wParam == VK_TAB) {
            // Tab goes to the list box, whose own handler posts it on to the parent. Posting lets
            // this message finish first.
            PostMessageW(m_listBox, WM_KEYDOWN, wParam, lParam);
            handled = 1;
            return 0;
        }
        if (wParam != VK_UP && wParam != VK_DOWN)
            return 0;
        const int sel = owner->GetSelection();
        const XValueListRow* row = owner->GetRow(sel);
        if (row && row->lineCount != 0) {
            // Up and Down leave the field only from its first or last line, and not over a selection.
            DWORD start = 0, end = 0;
            SendMessageW(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
            // Not marked handled, so the control uses the arrow key itself to move the caret and
            // drop the selection.
            if (start != end)
                return 0;
            const LRESULT line = SendMessageW(window, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0);
            if (wParam == VK_UP && line == 0) {
                handled = 1;
                owner->Select(sel - 1);
            } else if (wParam == VK_DOWN && line == SendMessageW(window, EM_GETLINECOUNT, 0, 0) - 1) {
                handled = 1;
                owner->Select(sel + 1);
            }
            return 0;
        }
        // Select usually closes and destroys this very control, so the key has to count as
        // handled: passing it on would send it to a window that is gone.
        handled = 1;
        owner->Select(wParam == VK_DOWN ? sel + 1 : sel - 1);
        return 0;
    }
    case WM_KEYUP: {
        if (wParam == VK_TAB) {
            PostMessageW(m_listBox, WM_KEYUP, wParam, lParam);
            handled = 1;
            return 0;
        }
        const XValueListRow* row = owner->GetRow(owner->GetSelection());
        // Return finishes a field without a line count; with one, the key belongs to the text as a
        // line break.
        if (wParam == VK_RETURN && (!row || row->lineCount == 0)) {
            // Decided before Close, which ends caption mode and destroys this control.
            const bool captionEdit = m_captionMode && m_control;
            // Copied because Close clears m_listBox.
            HWND listBox = m_listBox;
            handled = 1;
            Close(true, true);
            // After a caption edit, Close has opened the value editor and given it the focus,
            // which must not be taken away again.
            if (!captionEdit)
                SetFocus(listBox);
            return 0;
        }
        // Done on key up, when the typed character is already in the text. Backspace and Delete
        // are not completion keys, so a suggestion that was deleted does not come straight back.
        if (row && row->kind == KindEditableChoice && IsCompletionKey(wParam)) {
            HWND combo = ::GetParent(window);
            AutoComplete(WindowText(combo), combo);
        }
        return 0;
    }
    case WM_CHAR:
        // The Tab key has been passed on as a key press, so its character is dropped here and does
        // not end up in the text.
        if (wParam == VK_TAB)
            handled = 1;
        return 0;
    case WM_MOUSEWHEEL:
        // The wheel scrolls the list even while the editor has the focus.
        PostMessageW(m_listBox, WM_MOUSEWHEEL, wParam, lParam);
        handled = 1;
        return 0;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The list

XValueList::XValueList()
    : m_parent(nullptr), m_listBox(nullptr), m_controlId(-1), m_dragMessage(0), m_dropAllowed(0), m_dragSource(-1),
      m_sizesInPixels(0), m_rowHeight(0), m_defaultCaptionX(0), m_defaultValueX(0), m_defaultCaptionFontHeight(0),
      m_defaultValueFontHeight(0), m_background(0xFFFFFF), m_text(0), m_accent(0xFBF1E5), m_currentRow(nullptr) {}

XValueList::~XValueList() {
    Destroy();
}

// Does nothing while no callback is set, as do the three functions after it.
void XValueList::OnSelectionChanged() {
    if (m_onSelection)
        m_onSelection();
}

void XValueList::OnValueChanged(int row) {
    if (m_onEdit)
        m_onEdit(row);
}

void XValueList::OnContextMenu(int x, int y) {
    if (m_onContextMenu)
        m_onContextMenu(x, y);
}

void XValueList::OnDoubleClick(int row) {
    if (m_onDoubleClick)
        m_onDoubleClick(row);
}

// Scales the low 16 bits for the screen's DPI and passes the high 16 through, so flag bits there
// survive. The scaled part is held within 0 to 0xFFFF so it cannot spill into them: where 100
// scales to 150, 0x80000064 becomes 0x80000096. With sizes in pixels the value is returned as it
// is.
int32_t XValueList::Scale(uint32_t size) const {
    if (m_sizesInPixels)
        return static_cast<int32_t>(size);
    const int scaled = std::min(std::max(ScaleToDpi(static_cast<int>(size & 0xFFFF)), 0), 0xFFFF);
    return static_cast<int32_t>((size & 0xFFFF0000u) | static_cast<uint32_t>(scaled));
}

// Makes the list box inside parent, replacing one made earlier. Position and size are dialog units
// unless sizesInPixels is set. The parent has to pass its messages to HandleOwnerMessage, already
// during this call, or the row height is not taken up.
bool XValueList::Create(int x, int y, int width, int height, HWND parent, int defaultCaptionX, int defaultValueX,
                        int rowHeight, int defaultCaptionFontHeight, int defaultValueFontHeight, bool sizesInPixels) {
    if (m_listBox)
        Destroy();
    m_sizesInPixels = sizesInPixels ? 1 : 0;
    m_parent = parent;
    // Has to be set before the window is made, because WM_MEASUREITEM asks for it during creation.
    m_rowHeight = Scale(static_cast<uint32_t>(rowHeight));
    m_defaultCaptionX = defaultCaptionX;
    m_defaultValueX = defaultValueX;
    m_defaultCaptionFontHeight = defaultCaptionFontHeight;
    m_defaultValueFontHeight = defaultValueFontHeight;
    m_dragMessage = 0;
    m_dragSource = -1;
    m_dropAllowed = 0;
    if (!sizesInPixels) {
        x = XWindow::DialogUnitsToPixelsX(x, parent);
        width = XWindow::DialogUnitsToPixelsX(width, parent);
        y = XWindow::DialogUnitsToPixelsY(y, parent);
        height = XWindow::DialogUnitsToPixelsY(height, parent);
    }
    // Id 0 while the list box is made: the WM_MEASUREITEM it sends then carries id 0.
    m_controlId = 0;
    // WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_VSCROLL | WS_TABSTOP | LBS_WANTKEYBOARDINPUT |
    // LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS | LBS_OWNERDRAWFIXED | LBS_NOTIFY
    HWND listBox = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"", 0x52210551, x, y, width, height, parent,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!listBox) {
        m_controlId = -1;
        return false;
    }
    m_listBox = listBox;
    // The id is the handle's low 32 bits plus the tick count, so 0x50A2C and 1000 ticks give
    // 0x50E14. The drag message is later matched against it.
    m_controlId = static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(listBox)) + GetTickCount());
    SetWindowLongW(listBox, GWL_ID, m_controlId);
    // The same font serves the editor's controls and its width and height measurements, so it
    // lives as long as the list.
    m_font.Create(nullptr, kFace, Scale(static_cast<uint32_t>(defaultValueFontHeight)), 0, 0, false, false, false,
                  true);
    SendMessageW(listBox, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.GetHandle()), TRUE);
    Attach(listBox);
    return true;
}

// The editor closes first, while its row still exists to take the text. The rows go after the
// window, since messages sent during its destruction can still look them up. The state icons are
// dropped too, so they have to be set again before the list is used anew. A second call finds
// nothing left to do.
void XValueList::Destroy() {
    m_editor.Close(false, false);
    if (m_listBox && IsWindow(m_listBox))
        DestroyWindow(m_listBox);
    Detach();
    m_listBox = nullptr;
    m_controlId = -1;
    m_dragMessage = 0;
    m_dragSource = -1;
    m_dropAllowed = 0;
    DeleteRows();
    m_backBuffer.Release();
    for (XIcon& icon : m_stateIcons)
        icon.Destroy();
}

// The list owns its row records; m_rows holds them as plain pointers, so they are deleted one by
// one before the array is emptied.
void XValueList::DeleteRows() {
    for (int i = 0; i < m_rows.GetCount(); ++i)
        delete GetRow(i);
    m_rows.RemoveAll();
    m_keys.RemoveAll();
    m_currentRow = nullptr;
}

// Adds an empty record and its key at the same place in both arrays. An index outside the present
// rows appends, and a null key is stored as an empty one. The new row becomes the current one.
XValueListRow* XValueList::InsertRowRecord(const wchar_t* key, int index) {
    XValueListRow* row = new XValueListRow();
    if (index < 0 || index >= m_rows.GetCount()) {
        m_rows.Add(row);
        m_keys.Add(key ? key : L"");
    } else {
        m_rows.InsertAt(index, row);
        m_keys.InsertAt(index, key ? key : L"");
    }
    m_currentRow = row;
    return row;
}

// The four icons follow each other from first: on, off, on disabled, off disabled. Where a
// disabled icon exists, the normal one is limited to enabled rows; where none exists, the normal
// one carries no such limit and serves both.
void XValueList::AddStateIcons(XCanvas& canvas, int32_t x, int first) {
    const bool onDisabled = !m_stateIcons[first + 2].IsEmpty();
    const bool offDisabled = !m_stateIcons[first + 3].IsEmpty();
    auto add = [&](int icon, uint32_t state) {
        XCanvasIcon element;
        element.x = x;
        element.y = kCentered;
        element.sourceIcon = m_stateIcons[icon].GetHandle();
        element.state = state;
        canvas.AddIcon(element);
    };
    add(first, onDisabled ? StateOn | StateEnabled : StateOn);
    add(first + 1, offDisabled ? StateOff | StateEnabled : StateOff);
    if (onDisabled)
        add(first + 2, StateOn | StateDisabled);
    if (offDisabled)
        add(first + 3, StateOff | StateDisabled);
}

// Builds the row's drawing once, when it is added. Elements carry state bits that DrawRow matches
// through the canvas's mask, so selection, focus and check marks need no rebuilding. The caption
// has to be the first text and the value the second, because DrawRow refreshes them by position.
void XValueList::BuildCanvas(XValueListRow& row, const XValueListItem& item) {
    XCanvas& canvas = row.canvas;
    const bool toggle = row.kind == KindCheck || row.kind == KindRadio;

    if (row.kind == KindBanner) {
        XCanvasGradient background;
        background.right = background.bottom = kFull;
        background.topLeft = 0xFFFFFF;
        background.topRight = 0xF5EEDD;
        background.bottomLeft = 0xFFFFFF;
        background.bottomRight = 0xFFFAEE;
        canvas.AddGradientBox(background);
    } else {
        XCanvasFill background;
        background.right = background.bottom = kFull;
        background.color = m_background;
        canvas.AddFill(background);
    }

    XCanvasBox selection;
    selection.left = 1;
    selection.right = selection.bottom = kFull;
    selection.fillColor = selection.outlineColor = m_accent;
    selection.state = StateSelected;
    canvas.AddBox(selection);

    if (!item.icon.IsEmpty()) {
        XCanvasIcon icon;
        icon.icon.Assign(item.icon);
        icon.x = Scale(item.iconX);
        icon.y = kCentered;
        canvas.AddIcon(icon);
    }

    XCanvasText caption;
    caption.x = row.captionX;
    caption.y = kCentered;
    caption.text = row.caption;
    caption.bold = item.bold;
    caption.italic = item.italic;
    caption.underline = item.underline;
    caption.fontHeight = Scale(item.captionFontHeight ? item.captionFontHeight
                                                      : static_cast<uint32_t>(m_defaultCaptionFontHeight));
    // A colour of 0 stands for the list's text colour.
    caption.color = item.captionColor ? item.captionColor : m_text;
    // Beside a value the caption is fitted into the space before it: captionX 10 and valueX 150
    // leave 140 pixels. With no value it is not limited.
    if (!row.value.IsEmpty() && !toggle)
        caption.maxWidth = row.valueX - row.captionX;
    caption.state = StateCaptionShown;
    canvas.AddText(caption);

    if (row.kind == KindHeader) {
        // The line starts after the caption as it is drawn.
        XFont font;
        font.Create(nullptr, kFace, caption.fontHeight ? caption.fontHeight : ScaleToDpi(13), 0, 0, item.bold != 0,
                    false, false, true);
        XWindowDC screen;
        const int captionWidth = font.GetTextWidth(screen.GetDC(), row.caption);
        XCanvasGradient line;
        // Four pixels after the caption: a caption 80 wide at 10 puts the start of the line at 94.
        line.left = captionWidth + row.captionX + 4;
        line.top = XCanvas::HalfExtent;
        line.right = XCanvas::FarEdge | XCanvas::NegativeOffset | 4;
        line.bottom = XCanvas::HalfExtent + 1;
        line.topLeft = line.bottomLeft = 0x808080;
        line.topRight = line.bottomRight = 0xFFFFFF;
        canvas.AddGradientBox(line);
    }

    const int32_t valueFontHeight = Scale(static_cast<uint32_t>(m_defaultValueFontHeight));
    XCanvasText value;
    value.x = row.valueX;
    value.y = kCentered;
    value.fontHeight = valueFontHeight;
    // A check or radio row uses its value for the state, not for display. The text element is
    // still added, empty, so that it keeps its place as the second text.
    if (!toggle)
        value.text = row.value;
    if (row.kind == KindLink) {
        value.underline = 1;
        // A COLORREF holds blue in its high byte, so this is blue.
        value.color = 0xFF0000;
    } else {
        value.color = item.valueColor ? item.valueColor : m_text;
    }
    value.state = StateValueShown;
    canvas.AddText(value);

    if (!row.buttonText.IsEmpty()) {
        XCanvasText button;
        button.text = XString(L"[ ", row.buttonText);
        button.text += L" ]";
        button.x = row.valueWidth ? XCanvas::LessOwnSize + row.valueX + row.valueWidth
                                  : XCanvas::FarEdge | XCanvas::LessOwnSize | XCanvas::NegativeOffset | ScaleToDpi(4);
        button.y = kCentered;
        button.fontHeight = valueFontHeight;
        button.color = 0x000080;
        // Drawn while an enabled row is not selected; a selected one has the real button from the
        // editor in this place. The grey copy added next is for disabled rows, which get no real
        // button.
        button.state = StateEnabled | StateNotSelected;
        canvas.AddText(button);
        button.color = 0xC0C0C0;
        button.state = StateDisabled;
        canvas.AddText(button);
    }

    if (row.kind == KindCheck)
        AddStateIcons(canvas, row.checkX, CheckOn);
    else if (row.kind == KindRadio)
        AddStateIcons(canvas, row.checkX, RadioOn);

    XCanvasFrame focus;
    focus.left = 3;
    focus.top = 2;
    focus.right = focus.bottom = XCanvas::FarEdge | XCanvas::NegativeOffset | 2;
    focus.focusStyle = 1;
    focus.state = StateFocus;
    canvas.AddFrame(focus);
}

// Adds a row from the item's description and returns it, or null without a list box or when the
// list box refuses the item. Sizes are scaled here, and a position of 0 takes the list's default.
// The list owns the returned row.
XValueListRow* XValueList::AddRow(const XValueListItem& item, const wchar_t* key, int index) {
    if (!m_listBox)
        return nullptr;
    // Closed while the rows move; a committed caption edit opens again once the row is in.
    const bool reopen = m_editor.Close(false, false);
    // Checked after Close, whose callback may have changed the number of rows. -1 means append
    // both for the arrays and for LB_INSERTSTRING.
    if (index < 0 || index >= m_rows.GetCount())
        index = -1;
    XValueListRow* row = InsertRowRecord(key, index);
    row->caption = item.caption;
    row->captionX = Scale(item.captionX ? item.captionX : static_cast<uint32_t>(m_defaultCaptionX));
    row->value = item.value;
    row->kind = item.kind;
    row->disabled = item.disabled;
    row->options = item.options;
    row->lineCount = item.lineCount;
    row->buttonText = item.buttonText;
    row->buttonCallback = item.buttonCallback;
    row->changeCallback = item.changeCallback;
    row->userData = item.userData;
    row->checkX = Scale(item.checkX ? item.checkX : static_cast<uint32_t>(m_defaultCaptionX));
    row->valueWidth = Scale(item.valueWidth);
    row->valueX = Scale(item.valueX ? item.valueX : static_cast<uint32_t>(m_defaultValueX));
    BuildCanvas(*row, item);

    // The list box's own string for the item, such as "Name: Anna"; the colon appears when both
    // parts have text. Drawing uses the row record instead.
    XString text(item.caption);
    if (!item.caption.IsEmpty() && !item.value.IsEmpty())
        text += L": ";
    text += item.value;
    row = InsertItem(row, index, text);
    if (reopen)
        OpenEditor();
    return row;
}

XValueListRow* XValueList::InsertItem(XValueListRow* row, int index, const wchar_t* text) {
    // A new index is 0 or more; LB_ERR and LB_ERRSPACE are both negative.
    if (SendMessageW(m_listBox, LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)) >= 0)
        return row;
    // The list box refused it: the row goes again, so rows and items stay in step.
    const int at = index < 0 ? m_rows.GetCount() - 1 : index;
    delete row;
    m_rows.RemoveAt(at);
    m_keys.RemoveAt(at);
    m_currentRow = nullptr;
    return nullptr;
}

// Adds a row with a drawing of the caller's, which is copied. It has an empty key and no caption
// or value, and its texts are not refreshed by DrawRow.
XValueListRow* XValueList::AddCanvasRow(const XCanvas& canvas, int index) {
    if (!m_listBox)
        return nullptr;
    const bool reopen = m_editor.Close(false, false);
    if (index < 0 || index >= m_rows.GetCount())
        index = -1;
    XValueListRow* row = InsertRowRecord(nullptr, index);
    row->kind = KindCanvas;
    row->canvas.CopyFrom(canvas);
    row = InsertItem(row, index, L"");
    if (reopen)
        OpenEditor();
    return row;
}

// Moves the selection, opens the editor there and tells the owner. -1 clears the selection; other
// indexes outside the rows are ignored, so Down on the last row leaves its editor open.
void XValueList::Select(int index) {
    if (!m_listBox || index < -1 || index >= m_rows.GetCount())
        return;
    // Closed before the selection moves: dropping a suggestion in WM_KILLFOCUS looks at the kind
    // of the row that is selected at that moment.
    m_editor.Close(false, false);
    SendMessageW(m_listBox, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // LB_SETCURSEL sends no LBN_SELCHANGE, so the two steps of that notification are done here.
    OpenEditor();
    OnSelectionChanged();
}

int XValueList::GetSelection() const {
    if (!m_listBox)
        return -1;
    const LRESULT selection = SendMessageW(m_listBox, LB_GETCURSEL, 0, 0);
    // Also checked against the row count, so a caller does not get an index without a record while
    // rows and items are being changed.
    if (selection == LB_ERR || selection < 0 || selection >= m_rows.GetCount())
        return -1;
    return static_cast<int>(selection);
}

// The common end of the three functions below. With no selection the open editor is closed
// instead. Close may call back in here after a caption edit, but by then nothing is open and the
// nesting ends.
void XValueList::OpenEditorOnSelection(bool captionMode, const XStringList* options, bool editable) {
    const int selection = GetSelection();
    if (selection >= 0)
        m_editor.Open(selection, m_listBox, Scale(static_cast<uint32_t>(m_defaultValueX)), captionMode, this, options,
                      editable);
    else
        m_editor.Close(true, false);
    if (m_listBox)
        InvalidateRect(m_listBox, nullptr, FALSE);
    m_editor.Invalidate();
}

void XValueList::OpenEditor() {
    OpenEditorOnSelection(false, nullptr, false);
}

void XValueList::EditCaption() {
    OpenEditorOnSelection(true, nullptr, false);
}

void XValueList::EditCaptionWithOptions(const XStringList& options, bool editable) {
    OpenEditorOnSelection(true, &options, editable);
}

// A check row is on when its value is a number other than 0. A radio row is on when its value is
// negative: "-2" is the chosen member of group 2 and "2" another member.
bool XValueList::IsRowChecked(int index) const {
    const XValueListRow* row = GetRow(index);
    if (!row)
        return false;
    if (row->kind == KindCheck)
        return row->value.ToInt64() != 0;
    if (row->kind == KindRadio)
        return row->value.ToInt64() < 0;
    return false;
}

// The icons are duplicated, so the caller keeps its handles. Passing null for a disabled icon
// leaves the one set before, while null for on or off clears it.
void XValueList::SetCheckIcons(HICON on, HICON off, HICON onDisabled, HICON offDisabled) {
    m_stateIcons[CheckOn].Assign(on);
    m_stateIcons[CheckOff].Assign(off);
    if (onDisabled)
        m_stateIcons[CheckOnDisabled].Assign(onDisabled);
    if (offDisabled)
        m_stateIcons[CheckOffDisabled].Assign(offDisabled);
}

void XValueList::SetRadioIcons(HICON on, HICON off, HICON onDisabled, HICON offDisabled) {
    m_stateIcons[RadioOn].Assign(on);
    m_stateIcons[RadioOff].Assign(off);
    if (onDisabled)
        m_stateIcons[RadioOnDisabled].Assign(onDisabled);
    if (offDisabled)
        m_stateIcons[RadioOffDisabled].Assign(offDisabled);
}

HICON XValueList::GetStateIcon(int index) const {
    return index >= 0 && index < StateIconCount ? m_stateIcons[index].GetHandle() : nullptr;
}

// Rows take these colours into their canvas when they are added, so rows already present keep the
// old ones. The empty area and erased background follow the new background at once.
void XValueList::SetColours(COLORREF background, COLORREF text, COLORREF accent) {
    m_background = background;
    m_text = text;
    m_accent = accent;
}

// ---------------------------------------------------------------------------------------------------------
// Drawing

XString XValueList::ShownValue(const XString& value) {
    const wchar_t* text = value.GetBuffer();
    // Just the first line of a multi-line value is shown, with dots for the rest: "one\r\ntwo"
    // becomes "one...".
    const wchar_t* cr = wcschr(text, L'\r');
    if (!cr)
        return value;
    XString shown;
    // Assign counts the terminator.
    shown.Assign(text, static_cast<uint32_t>(cr - text) + 1);
    shown += L"...";
    return shown;
}

// Paints one row into the given context. The row's state goes into the canvas's mask, the current
// caption and value into its texts, and then the canvas paints itself at the row's size. An item
// id of -1, sent for an empty list, or an id without a row gets the plain background.
void XValueList::DrawRow(const DRAWITEMSTRUCT& draw) {
    const RECT& rect = draw.rcItem;
    XValueListRow* row = draw.itemID == static_cast<UINT>(-1) ? nullptr : GetRow(static_cast<int>(draw.itemID));
    if (!row) {
        XBrush brush(m_background);
        FillRect(draw.hDC, &rect, brush.GetHandle());
        return;
    }
    const int index = static_cast<int>(draw.itemID);
    const bool selected = (draw.itemState & ODS_SELECTED) != 0;
    // The selected bit is put in either way. For an unselected row the next step adds it once
    // more, which carries into the bit above, so StateNotSelected has to be exactly twice
    // StateSelected.
    uint32_t mask = (draw.itemState & ODS_FOCUS) ? StateFocus | StateSelected : StateNoFocus | StateSelected;
    if (!selected)
        mask += StateSelected;  // selected becomes not selected
    mask += row->disabled ? StateDisabled : StateEnabled;
    // The part under the open editor is left out, so the caption or value does not show around the
    // control.
    const bool editing = m_editor.GetRow() == index;
    if (!(editing && m_editor.IsCaptionMode()))
        mask += StateCaptionShown;
    if (!(editing && !m_editor.IsCaptionMode()))
        mask += StateValueShown;

    XCanvas& canvas = row->canvas;
    XCanvasArray<XCanvasText>& texts = canvas.Texts();
    std::vector<COLORREF> colours;
    // A disabled row is drawn in grey. The canvas is kept for later paints, so the real colours
    // are saved here and put back by position after painting.
    if (row->disabled) {
        for (int i = 0; i < texts.GetCount(); ++i) {
            colours.push_back(texts.At(i)->color);
            texts.At(i)->color = 0xC0C0C0;
        }
    }
    const bool toggle = row->kind == KindCheck || row->kind == KindRadio;
    if (toggle)
        mask += IsRowChecked(index) ? StateOn : StateOff;
    // The texts are refreshed at each paint, so a changed caption or value shows without
    // rebuilding the canvas. A canvas row's texts belong to its maker and are left alone.
    if (row->kind != KindCanvas && texts.GetCount() >= 2) {
        texts.At(0)->text = row->caption;
        if (!toggle) {
            XCanvasText& value = *texts.At(1);
            value.text = ShownValue(row->value);
            // The value may run to the row's right edge. An unselected row with a button gives up
            // the button's text and 7 pixels: from 400 - 150 = 250, a 60 pixel button leaves 183.
            // With a value width of 200 it would leave 133.
            int width = rect.right - value.x;
            if (!row->buttonText.IsEmpty() && !selected) {
                XFont font;
                font.Create(nullptr, kFace, Scale(static_cast<uint32_t>(m_defaultValueFontHeight)), 0, 0, false, false,
                            false, true);
                XString button(L"[ ", row->buttonText);
                button += L" ]";
                width = (row->valueWidth ? row->valueWidth : width) - (font.GetTextWidth(draw.hDC, button) + 7);
            }
            // 0 would mean no fitting at all.
            value.maxWidth = std::max(width, 1);
        }
    }
    canvas.stateMask = mask;
    canvas.SetDirty();
    canvas.extraWidth = canvas.extraHeight = 0;
    canvas.minWidth = rect.right - rect.left;
    canvas.minHeight = rect.bottom - rect.top;
    canvas.Paint(draw.hDC, rect.left, rect.top);
    for (size_t i = 0; i < colours.size(); ++i)
        texts.At(static_cast<int>(i))->color = colours[i];
}

// Draws the row into a memory bitmap and copies it over in one step, which avoids flicker. If the
// bitmap cannot be made the row is drawn directly.
void XValueList::HandleDrawItem(DRAWITEMSTRUCT& draw) {
    const RECT rect = draw.rcItem;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return;
    // The bitmap is shared by all rows and replaced when too narrow or too low, so a 400 by 24 one
    // also serves a row of 300 by 24.
    if (!m_backBuffer.GetDC() || m_backBuffer.GetWidth() < width || m_backBuffer.GetHeight() < height)
        m_backBuffer.CreateBlank(draw.hDC, width, height, true);
    if (!m_backBuffer.GetDC()) {
        DrawRow(draw);
        return;
    }
    // The copy keeps the item's id and state; its rectangle starts at 0, 0 because the bitmap
    // holds just this row.
    DRAWITEMSTRUCT local = draw;
    local.hDC = m_backBuffer.GetDC();
    local.rcItem = RECT{0, 0, width, height};
    DrawRow(local);
    m_backBuffer.Draw(draw.hDC, rect.left, rect.top, width, height);
}

// ---------------------------------------------------------------------------------------------------------
// Input

bool XValueList::IsOpenableLink(const wchar_t* value) {
    if (!value || !*value)
        return false;
    // Spaces, control characters and quotes are refused anywhere in the value.
    for (const wchar_t* p = value; *p; ++p)
        if (*p <= L' ' || *p == 0x7F || *p == L'"')
            return false;
    // The prefix is 7 characters long, so character 7 is the first of the address, which must not
    // be empty.
    if (StartsWithNoCase(value, L"mailto:"))
        return value[7] != L'\0';
    // Only web and mail links pass. The value goes to ShellExecuteW, which would start a program
    // if handed the path of one.
    const wchar_t* host = nullptr;
    if (StartsWithNoCase(value, L"http://"))
        host = value + 7;
    else if (StartsWithNoCase(value, L"https://"))
        host = value + 8;
    else
        return false;
    // The scheme has to be followed by a host, so an end, slash, question mark, hash or backslash
    // at that point is refused.
    return *host && *host != L'/' && *host != L'?' && *host != L'#' && *host != L'\\';
}

// The row under the mouse, or -1 when the mouse is not over the list box or one of its children,
// or there are no rows. A point below the last row gives the last row, so a caller that needs an
// exact hit has to test the item's rectangle.
int XValueList::GetRowAtCursor() const {
    if (!m_listBox)
        return -1;
    POINT point = {};
    if (!GetCursorPos(&point))
        return -1;
    HWND at = WindowFromPoint(point);
    if (!at || (at != m_listBox && !IsChild(m_listBox, at)))
        return -1;
    ScreenToClient(m_listBox, &point);
    int height = static_cast<int>(SendMessageW(m_listBox, LB_GETITEMHEIGHT, 0, 0));
    if (height <= 0)
        height = m_rowHeight > 0 ? m_rowHeight : 1;
    // At y 50 with rows of 20 and row 3 on top this is 2 + 3 = 5.
    int index = point.y / height + static_cast<int>(SendMessageW(m_listBox, LB_GETTOPINDEX, 0, 0));
    index = std::max(index, 0);
    return std::min(index, m_rows.GetCount() - 1);
}

// Lets the user move rows by dragging. It needs the list box, so it follows Create, and it has to
// be called again after another Create, which resets the message. While m_dragMessage is 0
// HandleOwnerMessage ignores drags.
bool XValueList::MakeDragList() {
    const DragListApi& api = DragList();
    if (!m_listBox || !api.makeDragList || !api.itemFromPoint || !api.drawInsert)
        return false;
    if (!api.makeDragList(m_listBox))
        return false;
    m_dragMessage = RegisterWindowMessageW(L"commctrl_DragListMsg");
    return m_dragMessage != 0;
}

void XValueList::CallChange(int index) {
    const XValueListRow* row = GetRow(index);
    if (!row || !row->changeCallback)
        return;
    // A copy: the callback may remove the row.
    XValueListCallback callback = row->changeCallback;
    callback(*this);
}

// Toggles the check or radio row under the mouse. It runs on the parent's WM_PARENTNOTIFY, so the
// place is taken from the cursor.
void XValueList::HandleClick() {
    const int index = GetRowAtCursor();
    const XValueListRow* row = GetRow(index);
    if (!row || row->disabled || (row->kind != KindCheck && row->kind != KindRadio))
        return;
    POINT point = {};
    GetCursorPos(&point);
    ScreenToClient(m_listBox, &point);
    // GetRowAtCursor gives the last row for the empty space below it; this test keeps a click
    // there from toggling that row.
    RECT item = {};
    if (SendMessageW(m_listBox, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item)) == LB_ERR ||
        !PtInRect(&item, point))
        return;
    // A selected row without a button reacts over its whole width. Otherwise the click has to hit
    // the icon: with checkX 10 and a 16 pixel icon, x from 10 to 26.
    const bool anywhere = index == GetSelection() && row->buttonText.IsEmpty();
    const int iconWidth = m_stateIcons[row->kind == KindCheck ? CheckOn : RadioOn].GetWidth();
    if (!anywhere && (point.x < row->checkX || point.x > row->checkX + iconWidth))
        return;
    // A check row flips, while a radio row can just be switched on; it goes off when another of
    // its group is chosen.
    SetChecked(row->kind == KindCheck ? !IsRowChecked(index) : true, index);
    CallChange(index);
}

void XValueList::HandleSpace(int selection) {
    const XValueListRow* row = GetRow(selection);
    if (!row || row->disabled)
        return;
    // The new state comes from this row and goes to all selected ones, so a mixed selection ends
    // up alike. The change callback runs once, for this row.
    if (row->kind == KindCheck) {
        const bool on = !IsRowChecked(selection);
        XPtrArray selected;
        GetSelectedRows(selected);
        for (int i = 0; i < selected.GetCount(); ++i)
            SetChecked(on, static_cast<int>(selected[i]));
        CallChange(selection);
    } else if (row->kind == KindRadio) {
        SetChecked(true, selection);
        CallChange(selection);
    }
}

// Follows one drag from begin to drop or cancel. m_dragSource holds the row being dragged and
// m_dropAllowed whether the last position was a valid target. A banner in row 0 stays there: it
// cannot be dragged, and nothing can be dropped above it.
LRESULT XValueList::HandleDragMessage(const DRAGLISTINFO& info, int& handled) {
    const DragListApi& api = DragList();
    if (!api.itemFromPoint || !api.drawInsert)
        return 0;
    const XValueListRow* first = GetRow(0);
    const bool bannerFirst = first && first->kind == KindBanner;
    // Every notification is answered here: a dialog owner returns the result only when it is handled.
    handled = 1;
    switch (info.uNotification) {
    case DL_BEGINDRAG: {
        const int index = api.itemFromPoint(m_listBox, info.ptCursor, FALSE);
        // Returning 0 refuses the drag.
        if (index < 0 || (index == 0 && bannerFirst))
            return 0;
        m_dragSource = index;
        return 1;
    }
    case DL_DRAGGING: {
        const int index = api.itemFromPoint(m_listBox, info.ptCursor, TRUE);
        // The index is the row before which the dragged one would go. For source 2, going before
        // row 2 or row 3 changes nothing, so neither counts as a target.
        if (m_dragSource >= 0 && index != m_dragSource && index != m_dragSource + 1) {
            // Outside the rows (-1) the drop goes to the end; no mark shows there.
            api.drawInsert(m_parent, m_listBox, index >= 0 ? index : -1);
            m_dropAllowed = !(index == 0 && bannerFirst);
            return m_dropAllowed ? DL_MOVECURSOR : DL_STOPCURSOR;
        }
        api.drawInsert(m_parent, m_listBox, -1);
        m_dropAllowed = 0;
        return 0;
    }
    case DL_DROPPED: {
        int index = api.itemFromPoint(m_listBox, info.ptCursor, FALSE);
        // A drop outside the rows moves the row to the end.
        if (index < 0)
            index = m_rows.GetCount();
        const int source = m_dragSource;
        api.drawInsert(m_parent, m_listBox, -1);
        m_dragSource = -1;
        if (index != source && m_dropAllowed && GetRow(source)) {
            m_dropAllowed = 0;
            m_editor.Close(false, false);
            MoveRow(source, index);
            InvalidateRect(m_listBox, nullptr, TRUE);
            m_editor.Invalidate();
            // Going down, the row's removal shifts its target up by one: from 1 to before 4 it
            // ends at 3. Going up it ends at the index itself.
            Select(source < index ? index - 1 : index);
        }
        m_dropAllowed = 0;
        return 0;
    }
    case DL_CANCELDRAG:
        api.drawInsert(m_parent, m_listBox, -1);
        m_dragSource = -1;
        m_dropAllowed = 0;
        return 0;
    default:
        handled = 0;
        return 0;
    }
}

// The owner passes its own messages in here and returns the result when handled is set. Measuring
// and drawing are answered even while other work is going on, since that work causes repaints.
LRESULT XValueList::HandleOwnerMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, int& handled) {
    handled = 0;
    if (message == WM_MEASUREITEM) {
        MEASUREITEMSTRUCT* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        // Comes during Create, before the list box's handle is known, so it is matched by id and
        // ahead of the handle test below.
        if (!measure || measure->CtlType != ODT_LISTBOX || static_cast<int>(measure->CtlID) != m_controlId)
            return 0;
        measure->itemHeight = static_cast<UINT>(m_rowHeight);
        handled = 1;
        return 1;
    }
    if (!m_listBox)
        return 0;
    if (message == WM_DRAWITEM) {
        DRAWITEMSTRUCT* draw = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        if (!draw || draw->CtlType != ODT_LISTBOX || draw->hwndItem != m_listBox)
            return 0;
        HandleDrawItem(*draw);
        handled = 1;
        return 1;
    }
    // The flag is one per thread, shared by the lists on it, so work in one list also holds back
    // this part for the others.
    if (t_busy)
        return 0;
    BusyScope busy;

    if (m_dragMessage && message == m_dragMessage && static_cast<int>(wParam) == m_controlId) {
        // The drag list sends it from this thread with a record on its stack; anything else is not it.
        if ((InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK)) || !lParam)
            return 0;
        const DRAGLISTINFO* info = reinterpret_cast<const DRAGLISTINFO*>(lParam);
        if (info->hWnd != m_listBox)
            return 0;
        return HandleDragMessage(*info, handled);
    }

    if (message == WM_COMMAND && reinterpret_cast<HWND>(lParam) == m_listBox) {
        switch (HIWORD(wParam)) {
        case LBN_DBLCLK: {
            const int selection = GetSelection();
            const XValueListRow* row = GetRow(selection);
            if (!row)
                return 0;
            LRESULT result = 0;
            if (row->kind == KindLink) {
                if (IsOpenableLink(row->value))
                    ShellExecuteW(m_listBox, nullptr, row->value, nullptr, nullptr, SW_SHOWNORMAL);
                MessageBeep(0);
                result = 1;
            }
            OnDoubleClick(selection);
            return result;
        }
        case LBN_SELCHANGE:
            // The list box has already moved its selection, through the mouse for example, so the
            // editor just has to follow it.
            OpenEditor();
            OnSelectionChanged();
            return 0;
        default:
            return 0;
        }
    }

    if (message == WM_PARENTNOTIFY && LOWORD(wParam) == WM_LBUTTONDOWN)
        HandleClick();
    return 0;
}

// Sees the list box's messages before its own procedure, including the notifications of the
// editor's controls, which are its children. Keys that would move the selection are handled here,
// so that each move goes through Select and its editor handling.
LRESULT XValueList::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int& handled) {
    // The selection is read only where it is needed: reading it sends the list box a message.
    switch (message) {
    case WM_SETFOCUS: {
        HWND previous = reinterpret_cast<HWND>(wParam);
        // The list box takes the focus first; the editor may then take it over.
        const LRESULT result = CallWindowProcW(GetPreviousProc(), window, message, wParam, lParam);
        handled = 1;
        // Focus coming back from the editor's own control does not open an editor; Close moves it
        // here for that very reason.
        if (previous && IsWindow(previous) && !IsChild(window, previous))
            OpenEditor();
        return result;
    }
    case WM_ERASEBKGND: {
        RECT client = {};
        GetClientRect(window, &client);
        XBrush brush(m_background);
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush.GetHandle());
        handled = 1;
        return 0;
    }
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_TAB:
            PostMessageW(::GetParent(window), WM_KEYDOWN, wParam, lParam);
            return 0;
        case VK_DOWN:
        case VK_UP: {
            const int selection = GetSelection();
            handled = 1;
            // Marked handled, since the list box would otherwise move the selection a second time.
            Select(wParam == VK_DOWN ? selection + 1 : selection - 1);
            return 0;
        }
        case VK_SPACE:
            handled = 1;
            HandleSpace(GetSelection());
            return 0;
        // Kept from the list box, which would move its selection on several of them. Home, End and
        // the page keys do their work on key up instead.
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_END:
        case VK_HOME:
        case VK_LEFT:
        case VK_RIGHT:
            handled = 1;
            return 0;
        default:
            return 0;
        }
    case WM_KEYUP: {
        const int count = m_rows.GetCount();
        switch (wParam) {
        case VK_TAB:
            PostMessageW(::GetParent(window), WM_KEYUP, wParam, lParam);
            return 0;
        case VK_END:
            handled = 1;
            Select(count - 1);
            return 0;
        case VK_HOME:
            handled = 1;
            Select(0);
            return 0;
        case VK_NEXT:
        case VK_PRIOR: {
            RECT bounds = {};
            ::GetWindowRect(window, &bounds);
            // A page is as many rows as fit the window's height: 400 pixels with rows of 20 make
            // 20, so Page Down from row 5 goes to row 25 or the last row, if that comes first.
            const int page = (bounds.bottom - bounds.top) / (m_rowHeight ? m_rowHeight : 1);
            const int selection = GetSelection();
            handled = 1;
            Select(wParam == VK_NEXT ? std::min(selection + page, count - 1) : std::max(selection - page, 0));
            return 0;
        }
        default:
            return 0;
        }
    }
    case WM_COMMAND: {
        HWND from = reinterpret_cast<HWND>(lParam);
        if (!from)
            return 0;
        if (from == m_editor.GetButton()) {
            const XValueListRow* row = GetRow(GetSelection());
            if (row && row->buttonCallback) {
                // Stored first, so the callback finds in the row what is in the field now. The
                // callback is copied because it may remove the row that holds it.
                m_editor.Commit();
                XValueListCallback callback = row->buttonCallback;
                callback(*this);
            }
        } else if (from == m_editor.GetControl() && !m_editor.IsCaptionMode()) {
            const UINT code = HIWORD(wParam);
            const int selection = GetSelection();
            const XValueListRow* row = GetRow(selection);
            // A live change: EN_CHANGE of the edit field, a choice made, or typing in the editable choice.
            if ((code == EN_CHANGE || code == CBN_SELCHANGE || code == CBN_EDITCHANGE) && row &&
                row->changeCallback && m_editor.GetRow() == selection) {
                m_editor.Commit();
                XValueListCallback callback = row->changeCallback;
                callback(*this);
            }
        }
        return 0;
    }
    // The list box still does the scrolling itself; the full repaint keeps the rows and the editor
    // over them in step.
    case WM_VSCROLL:
    case WM_MOUSEWHEEL:
        InvalidateRect(window, nullptr, FALSE);
        m_editor.Invalidate();
        return 0;
    case WM_RBUTTONDOWN: {
        // The row under the point is selected here: a posted button-down would take the capture.
        const POINT point = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const LRESULT hit = SendMessageW(window, LB_ITEMFROMPOINT, 0, lParam);
        const int index = LOWORD(hit);
        RECT item = {};
        // The message gives the nearest item even for a point below the last one, so the item's
        // rectangle is tested as well.
        if (HIWORD(hit) == 0 && GetRow(index) &&
            SendMessageW(window, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item)) != LB_ERR &&
            PtInRect(&item, point)) {
            if (index != GetSelection())
                Select(index);
            else if (GetFocus() != window && !IsChild(window, GetFocus()))
                SetFocus(window);
        }
        return 0;
    }
    case WM_RBUTTONUP: {
        m_dragSource = -1;
        POINT cursor = {};
        GetCursorPos(&cursor);
        OnContextMenu(cursor.x, cursor.y);
        return 0;
    }
    case WM_DESTROY:
        // The editor's text is kept when the owner goes with the list box.
        m_editor.Close(false, false);
        return 0;
    case WM_NCDESTROY:
        // The child windows went before this message, so their handles are dropped, not destroyed.
        // The row records stay until Destroy or RemoveAll.
        m_editor.Forget();
        m_listBox = nullptr;
        m_dragSource = -1;
        m_dropAllowed = 0;
        return 0;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Row operations

void XValueList::RemoveRow(int index) {
    XValueListRow* row = GetRow(index);
    if (!row || !m_listBox)
        return;
    const bool wasOpen = m_editor.IsOpen();
    const bool wasSelected = GetSelection() == index;
    // The editor goes first, since its commit writes into the record that is deleted below.
    m_editor.Close(false, false);
    SendMessageW(m_listBox, LB_DELETESTRING, index, 0);
    if (m_currentRow == row)
        m_currentRow = nullptr;
    delete row;
    m_rows.RemoveAt(index);
    m_keys.RemoveAt(index);
    // The row that moved up into this place is selected next. After removing the last row the
    // index is out of range and Select ignores it.
    if (wasSelected)
        Select(index);
    else if (wasOpen)
        OpenEditor();
}

void XValueList::RemoveAll() {
    // Commits into rows that still exist; the records are deleted after the list box has dropped
    // its items.
    m_editor.Close(false, false);
    if (m_listBox)
        SendMessageW(m_listBox, LB_RESETCONTENT, 0, 0);
    DeleteRows();
}

void XValueList::MoveRow(int from, int to) {
    const int count = m_rows.GetCount();
    // The target is the row before which the moved one goes, and the row count means the end; the
    // last row is already there. In A B C D E, moving 1 to 4 gives A C D B E, and moving 3 to 1
    // gives A D B C E.
    if (from == to || from < 0 || from >= count || to < 0 || (from == count - 1 && to >= count))
        return;
    const bool wasOpen = m_editor.IsOpen();
    m_editor.Close(false, false);
    const uint64_t row = m_rows[from];
    // A copy, because the key array shifts while the key is moved.
    const XString key(m_keys.GetText(from));
    if (from < to) {
        // In first, then out: the row ends just before the one that was at to.
        m_rows.InsertAt(to, row);
        m_keys.InsertAt(to, key);
        m_rows.RemoveAt(from);
        m_keys.RemoveAt(from);
    } else {
        m_rows.RemoveAt(from);
        m_keys.RemoveAt(from);
        m_rows.InsertAt(to, row);
        m_keys.InsertAt(to, key);
    }
    if (m_listBox)
        InvalidateRect(m_listBox, nullptr, TRUE);
    if (wasOpen)
        OpenEditor();
}

// A row that is found also becomes the current one; a miss returns null and leaves the current row
// as it was.
XValueListRow* XValueList::FindRowByCaption(const wchar_t* text) {
    XValueListRow* row = GetRow(FindRowIndexByCaption(text));
    if (row)
        m_currentRow = row;
    return row;
}

// The first match counts, and null looks for an empty caption.
int XValueList::FindRowIndexByCaption(const wchar_t* text) const {
    for (int i = 0; i < m_rows.GetCount(); ++i)
        if (XString::Equals(GetRow(i)->caption, text ? text : L""))
            return i;
    return -1;
}

XValueListRow* XValueList::FindRowByKey(const wchar_t* text) {
    XValueListRow* row = GetRow(FindKeyIndex(text));
    if (row)
        m_currentRow = row;
    return row;
}

// Keys run parallel to the rows, so the index found is also the row's. Null finds the first row
// without a key.
int XValueList::FindKeyIndex(const wchar_t* text) const {
    for (int i = 0; i < m_keys.GetCount(); ++i)
        if (XString::Equals(m_keys.GetText(i), text ? text : L""))
            return i;
    return -1;
}

// Fills the array with row indexes, not pointers. A multiple-selection list box gives up to 16384
// of them, any other at most one. On failure the count is negative and the loop does not run.
void XValueList::GetSelectedRows(XPtrArray& rows) const {
    rows.RemoveAll();
    if (!m_listBox)
        return;
    if (GetWindowLongW(m_listBox, GWL_STYLE) & LBS_MULTIPLESEL) {
        std::vector<int> indexes(16384);
        const LRESULT count =
            SendMessageW(m_listBox, LB_GETSELITEMS, indexes.size(), reinterpret_cast<LPARAM>(indexes.data()));
        for (LRESULT i = 0; i < count && i < static_cast<LRESULT>(indexes.size()); ++i)
            rows.Add(static_cast<uint64_t>(indexes[static_cast<size_t>(i)]));
        return;
    }
    const LRESULT selection = SendMessageW(m_listBox, LB_GETCURSEL, 0, 0);
    if (selection != LB_ERR)
        rows.Add(static_cast<uint64_t>(selection));
}

// Changes the state and repaints, without running the change callback; HandleClick and HandleSpace
// do that afterwards. Rows that are neither check nor radio keep their value.
void XValueList::SetChecked(bool on, int index) {
    XValueListRow* row = GetRow(index);
    if (!row)
        return;
    if (row->kind == KindCheck) {
        row->value = on ? L"1" : L"";
    } else if (row->kind == KindRadio) {
        const int64_t value = row->value.ToInt64();
        if (on) {
            // Switching a radio row on switches off the chosen one of its group by making its
            // value positive. With values -1, 1, 1, choosing the third gives 1, 1, -1. Rows of
            // other groups are not touched.
            const int64_t group = Magnitude(value);
            for (int i = 0; i < m_rows.GetCount(); ++i) {
                XValueListRow* other = GetRow(i);
                if (other->kind == KindRadio && other->value.ToInt64() == -group)
                    other->value = XString::FormatInt64(group);
            }
            row->value = XString::FormatInt64(-group);
        } else if (value < 0) {
            row->value = XString::FormatInt64(-value);
        }
    }
    if (m_listBox)
        InvalidateRect(m_listBox, nullptr, FALSE);
    m_editor.Invalidate();
}

// The place of the chosen row within its group, from 0: values 1, 1, -1 give 2. The result is also
// 0 when nothing in the group is chosen, so the two cases look alike.
int XValueList::GetRadioChoice(int group) const {
    const int64_t magnitude = Magnitude(group);
    int count = 0;
    for (int i = 0; i < m_rows.GetCount(); ++i) {
        const XValueListRow* row = GetRow(i);
        if (row->kind != KindRadio)
            continue;
        const int64_t value = row->value.ToInt64();
        if (value == magnitude)
            ++count;
        else if (value == -magnitude)
            return count;
    }
    return 0;
}

void XValueList::SetRadioChoice(int group, int position) {
    const int64_t magnitude = Magnitude(group);
    int count = 0;
    for (int i = 0; i < m_rows.GetCount(); ++i) {
        const XValueListRow* row = GetRow(i);
        if (row->kind != KindRadio || Magnitude(row->value.ToInt64()) != magnitude)
            continue;
        // Counts the group's rows from 0, whatever lies between them. A position past the last one
        // changes nothing.
        if (count++ == position) {
            SetChecked(true, i);
            return;
        }
    }
}

int XValueList::GetOptionIndex(int index) {
    const XValueListRow* row = GetRow(index);
    if (!row || (row->kind != KindEditableChoice && row->kind != KindChoice))
        return 0;
    // Takes in what the open editor shows now, without closing it. A value that matches no option
    // gives 0, the same as the first option.
    m_editor.Commit();
    for (int i = 0; i < row->options.GetCount(); ++i)
        if (XString::Equals(row->options.GetText(i), row->value))
            return i;
    return 0;
}

void XValueList::SetOption(int index, int optionIndex) {
    XValueListRow* row = GetRow(index);
    if (!row || (row->kind != KindEditableChoice && row->kind != KindChoice))
        return;
    const bool selected = GetSelection() == index;
    // Closed before the new value is set; a later commit of the old control would overwrite it.
    // Select then opens the editor again with the new value.
    if (selected)
        m_editor.Close(false, false);
    // An index outside the options leaves the value as it is.
    if (optionIndex >= 0 && optionIndex < row->options.GetCount())
        row->value = row->options.GetText(optionIndex);
    if (selected)
        Select(index);
    else
        InvalidateRow(index);
}

// Stops repainting while many rows change. The calls are not counted: one EndUpdate turns drawing
// on again after several of these.
void XValueList::BeginUpdate() {
    if (m_listBox)
        SendMessageW(m_listBox, WM_SETREDRAW, FALSE, 0);
}

void XValueList::EndUpdate(bool repaint) {
    if (!m_listBox)
        return;
    SendMessageW(m_listBox, WM_SETREDRAW, TRUE, 0);
    if (repaint) {
        InvalidateRect(m_listBox, nullptr, TRUE);
        m_editor.Invalidate();
    }
}

bool XValueList::GetRowRect(RECT& rect, int index) const {
    if (!m_listBox || !GetRow(index))
        return false;
    RECT client = {};
    GetClientRect(m_listBox, &client);
    // Worked out from the first visible row: with rows of 20 and row 5 on top, row 7 lies from 40
    // to 60. Rows scrolled off above get a negative top.
    const int top = m_rowHeight * (index - static_cast<int>(SendMessageW(m_listBox, LB_GETTOPINDEX, 0, 0)));
    rect = RECT{0, top, client.right, top + m_rowHeight};
    return true;
}

bool XValueList::IsRowVisible(int index) const {
    RECT rect = {};
    if (!GetRowRect(rect, index))
        return false;
    RECT client = {};
    GetClientRect(m_listBox, &client);
    // Both edges count, so a row that just touches the visible area is taken as visible.
    return rect.top <= client.bottom && rect.bottom >= 0;
}

void XValueList::InvalidateRow(int index) {
    RECT rect = {};
    if (index != -1 && IsRowVisible(index) && GetRowRect(rect, index))
        InvalidateRect(m_listBox, &rect, TRUE);
}

// A property list: an owner-drawn LISTBOX of rows, each showing a caption and a value, some with an icon,
// a check box or radio button, a drop-down or edit field, a link or a small button. Every row keeps a
// canvas built once when it is added; painting sets the canvas's state mask from the row's state
// (selection, focus, enabled, check state, being edited). The editor (XValueList::clValueControl) places a
// standard control over the selected row's value, or its caption.
//
// The owner window passes every message it receives to HandleOwnerMessage first and returns the result
// when the handled flag comes back set.
//
// Sizes: with sizes in pixels every size is in device pixels. Otherwise the position and size given to
// Create are dialog units of the parent, and every other size is in 96-DPI pixels whose low 16 bits are
// scaled to the screen (at most 0xFFFF) while the high 16 bits, canvas anchors, stay as they are.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <functional>

#include "xtoolkit/xlists.h"
#include "xtoolkit/xstring.h"
#include "xwindow/bitmap.h"
#include "xwindow/canvas.h"
#include "xwindow/gdiobjects.h"
#include "xwindow/icon.h"
#include "xwindow/subclassctrl.h"

class XValueList;

// Called with the list after a row's value was toggled or edited, or its button pressed.
using XValueListCallback = std::function<void(XValueList&)>;

// What a caller fills to add a row; every field has a neutral default. Sizes as the list's sizes.
struct XValueListItem {
    uint32_t kind = 0;
    XString caption;
    // 0: the default caption x.
    uint32_t captionX = 0;
    // 0: the default caption font height.
    uint32_t captionFontHeight = 0;
    // 0: the list's text colour.
    COLORREF captionColor = 0;
    uint8_t bold = 0;
    uint8_t underline = 0;
    // Cannot be edited, toggled or clicked; texts drawn grey.
    uint8_t disabled = 0;
    uint8_t italic = 0;
    // Check rows: "1" or empty; radio rows: the group number, negative for the chosen button.
    XString value;
    // 0: the default value x.
    uint32_t valueX = 0;
    // 0: the list's text colour.
    COLORREF valueColor = 0;
    // 0: up to the row's right edge.
    uint32_t valueWidth = 0;
    // Text rows: edit lines; above 1 makes a multi-line editor.
    uint32_t lineCount = 0;
    // Drawn at the icon x when set.
    XIcon icon;
    uint32_t iconX = 0;
    // 0: the default caption x.
    uint32_t checkX = 0;
    // Choices of the choice rows.
    XStringList options;
    // Not empty: "[ " text " ]" at the right of the value, and the caption of a push button beside the
    // editor.
    XString buttonText;
    XValueListCallback buttonCallback;
    XValueListCallback changeCallback;
    // Kept for the caller; never read.
    uint64_t userData = 0;
};

// A stored row, owned by the list. Sizes are already scaled.
struct XValueListRow {
    uint32_t kind = 0;
    XString caption;
    int32_t captionX = 0;
    int32_t valueX = 0;
    XString value;
    uint8_t disabled = 0;
    XCanvas canvas;
    XStringList options;
    XString buttonText;
    XValueListCallback buttonCallback;
    XValueListCallback changeCallback;
    uint32_t lineCount = 0;
    int32_t checkX = 0;
    int32_t valueWidth = 0;
    uint64_t userData = 0;
};

class XValueList : public XSubClassCtrl {
public:
    enum Kind : uint32_t {
        KindPlain = 0,           // caption and value, no editor
        KindCanvas = 1,          // drawn entirely by the caller's canvas
        KindLink = 2,            // blue underlined value, opened by a double click
        KindHeader = 3,          // caption and a line fading to the right edge
        KindBanner = 4,          // gradient background; first, it stays first
        KindText = 5,            // edit field
        KindEditableChoice = 6,  // editable drop-down with completion
        KindChoice = 7,          // drop-down list
        KindCheck = 8,           // check box
        KindRadio = 9,           // radio button
    };

    // The state bits of a row's canvas.
    enum : uint32_t {
        StateEnabled = 0x01,
        StateDisabled = 0x02,
        StateSelected = 0x04,
        StateNotSelected = 0x08,
        StateOff = 0x10,
        StateOn = 0x20,
        StateFocus = 0x40,
        StateNoFocus = 0x80,
        StateCaptionShown = 0x100,
        StateValueShown = 0x200,
    };

    // The state icons.
    enum : int {
        CheckOn = 0,
        CheckOff,
        CheckOnDisabled,
        CheckOffDisabled,
        RadioOn,
        RadioOff,
        RadioOnDisabled,
        RadioOffDisabled,
        StateIconCount
    };

    // The in-place editor: an EDIT, an editable COMBOBOX or a drop-down list COMBOBOX over the selected
    // row's value (or caption), with a push button beside it when the row has a button text. Its hook sits
    // on the control, or on the edit field inside an editable combo box.
    class clValueControl : public XSubClassCtrl {
    public:
        clValueControl();
        ~clValueControl() override;

        LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int& handled) override;

        // Closes first; then the control (and button) for the row, children of the list box. x is where the
        // value column begins when the row has no value x of its own.
        void Open(int row, HWND listBox, int x, bool captionMode, XValueList* owner, const XStringList* options,
                  bool editable);
        // Commits and destroys the control, and the button unless keepButton. A committed caption is
        // reported to the owner (OnValueChanged), which with reopen then opens a value editor on the
        // selection. True when a caption was committed.
        bool Close(bool reopen, bool keepButton);
        // The control's text into the row; true only when it wrote the caption.
        bool Commit();
        // Typed text completed with the first option that begins with it, ignoring ASCII case; the completed
        // part is selected, so that typing on replaces it.
        void AutoComplete(const XString& text, HWND comboBox);
        void Invalidate();
        bool IsEditorWindow(HWND window) const;
        int GetButtonWidth(int row) const;

        // The row being edited; -1 when closed.
        int GetRow() const { return m_row; }
        bool IsCaptionMode() const { return m_captionMode != 0; }
        HWND GetButton() const { return m_button; }
        HWND GetControl() const { return m_control; }
        // The control or the button is there.
        bool IsOpen() const { return m_control || m_button; }
        // Forgets the windows without touching them: the list box and its children are being destroyed.
        void Forget();

    private:
        // Line height of the editor: "Aj" in the list's font plus 8 scaled pixels.
        int LineHeight() const;
        HWND CreateControl(const wchar_t* className, DWORD style, const wchar_t* text, int x, int y, int width,
                           int height, DWORD exStyle);
        void FillCombo(HWND combo, const XStringList& options, const wchar_t* select, bool editable);

        int m_row;
        uint8_t m_captionMode;
        HWND m_button;
        HWND m_control;
        HWND m_listBox;
        XValueList* m_owner;
        // The completion AutoComplete made last: the text it set and where the completed part begins.
        XString m_completion;
        int m_completionStart;
    };

    XValueList();
    XValueList(const XValueList&) = delete;
    XValueList& operator=(const XValueList&) = delete;
    ~XValueList() override;

    // The list box's hook.
    LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int& handled) override;
    // Each calls its callback when one is set.
    virtual void OnSelectionChanged();
    virtual void OnValueChanged(int row);
    virtual void OnContextMenu(int x, int y);
    virtual void OnDoubleClick(int row);

    void SetSelectionCallback(std::function<void()> callback) { m_onSelection = std::move(callback); }
    void SetEditCallback(std::function<void(int)> callback) { m_onEdit = std::move(callback); }
    void SetContextMenuCallback(std::function<void(int, int)> callback) { m_onContextMenu = std::move(callback); }
    void SetDoubleClickCallback(std::function<void(int)> callback) { m_onDoubleClick = std::move(callback); }

    // Creates the list box in the parent (see Sizes above); true when it is there.
    bool Create(int x, int y, int width, int height, HWND parent, int defaultCaptionX, int defaultValueX,
                int rowHeight, int defaultCaptionFontHeight, int defaultValueFontHeight, bool sizesInPixels);
    // Closes the editor, destroys the list box and deletes every row.
    void Destroy();

    // Adds a row at the index (-1 or at or past the end: appended); key may be null. The row becomes the
    // current row; returns it, null without a list box.
    XValueListRow* AddRow(const XValueListItem& item, const wchar_t* key = nullptr, int index = -1);
    // A row drawn entirely by a copy of the canvas.
    XValueListRow* AddCanvasRow(const XCanvas& canvas, int index = -1);
    // A new empty row record and its key at the index, made the current row.
    XValueListRow* InsertRowRecord(const wchar_t* key, int index);

    // -1 clears the selection; other indexes outside the rows do nothing.
    void Select(int index);
    // -1 without a list box or selection.
    int GetSelection() const;
    // Opens the value editor on the selection, or closes it when there is none.
    void OpenEditor();
    // Opens a caption editor on the selection: an edit field, or a combo box of the options.
    void EditCaption();
    void EditCaptionWithOptions(const XStringList& options, bool editable);

    bool IsRowChecked(int index) const;
    // Icons for on, off, on disabled and off disabled (each duplicated); a null third or fourth leaves that
    // icon as it is. Set before check and radio rows are added: their canvases refer to these icons.
    void SetCheckIcons(HICON on, HICON off, HICON onDisabled, HICON offDisabled);
    void SetRadioIcons(HICON on, HICON off, HICON onDisabled, HICON offDisabled);
    void SetColours(COLORREF background, COLORREF text, COLORREF accent);

    // The row under the mouse cursor, clamped to the rows; -1 when the cursor is not over the list.
    int GetRowAtCursor() const;
    // Turns on reordering by drag and drop.
    bool MakeDragList();
    LRESULT HandleOwnerMessage(HWND owner, UINT message, WPARAM wParam, LPARAM lParam, int& handled);

    // Rows after they were added.
    void RemoveRow(int index);
    void RemoveAll();
    // Moves a row and its key so that it ends just before the row that was at to (past the end: last).
    void MoveRow(int from, int to);
    XValueListRow* FindRowByCaption(const wchar_t* text);
    int FindRowIndexByCaption(const wchar_t* text) const;
    XValueListRow* FindRowByKey(const wchar_t* text);
    int FindKeyIndex(const wchar_t* text) const;
    void GetSelectedRows(XPtrArray& rows) const;
    void SetChecked(bool on, int index);
    // The position of the chosen button among the group's buttons; 0 when none is chosen.
    int GetRadioChoice(int group) const;
    void SetRadioChoice(int group, int position);
    // Choice rows: the index of the value among the options (committing the editor first); 0 when none.
    int GetOptionIndex(int index);
    void SetOption(int index, int optionIndex);
    void BeginUpdate();
    void EndUpdate(bool repaint);
    bool GetRowRect(RECT& rect, int index) const;
    bool IsRowVisible(int index) const;
    void InvalidateRow(int index);

    // Paints a row into the context and rectangle given (those of the back buffer when owner-drawing).
    void DrawRow(const DRAWITEMSTRUCT& draw);

    int GetRowCount() const { return m_rows.GetCount(); }
    // Null outside the rows.
    XValueListRow* GetRow(int index) const { return m_rows.GetPtr<XValueListRow>(index); }
    const wchar_t* GetKey(int index) const { return m_keys.GetText(index); }
    XValueListRow* GetCurrentRow() const { return m_currentRow; }
    HWND GetListBox() const { return m_listBox; }
    HWND GetParentWindow() const { return m_parent; }
    int GetControlId() const { return m_controlId; }
    UINT GetDragMessage() const { return m_dragMessage; }
    int GetDragSource() const { return m_dragSource; }
    bool IsDropAllowed() const { return m_dropAllowed != 0; }
    int GetRowHeight() const { return m_rowHeight; }
    bool SizesInPixels() const { return m_sizesInPixels != 0; }
    // A size as the list uses it: scaled to the screen unless the sizes are pixels.
    int32_t Scale(uint32_t size) const;
    const XFont& GetFont() const { return m_font; }
    HICON GetStateIcon(int index) const;
    COLORREF GetBackgroundColour() const { return m_background; }
    COLORREF GetTextColour() const { return m_text; }
    COLORREF GetAccentColour() const { return m_accent; }
    int GetDefaultCaptionX() const { return m_defaultCaptionX; }
    int GetDefaultValueX() const { return m_defaultValueX; }
    int GetDefaultCaptionFontHeight() const { return m_defaultCaptionFontHeight; }
    int GetDefaultValueFontHeight() const { return m_defaultValueFontHeight; }
    clValueControl& GetEditor() { return m_editor; }

    // A link row's value that may be handed to the shell: an absolute http or https URL with a host, or a
    // mailto URL, without blanks, quotes or control characters.
    static bool IsOpenableLink(const wchar_t* value);

private:
    void OpenEditorOnSelection(bool captionMode, const XStringList* options, bool editable);
    // The list box's item of a row just inserted at the index (-1: last); when the list box refuses it, the
    // row goes again and the result is null.
    XValueListRow* InsertItem(XValueListRow* row, int index, const wchar_t* text);
    void BuildCanvas(XValueListRow& row, const XValueListItem& item);
    void AddStateIcons(XCanvas& canvas, int32_t x, int first);
    // The value as the row shows it: up to its first CR, then "..." when there was one.
    static XString ShownValue(const XString& value);
    void DeleteRows();
    LRESULT HandleDragMessage(const DRAGLISTINFO& info, int& handled);
    void HandleDrawItem(DRAWITEMSTRUCT& draw);
    void HandleClick();
    void HandleSpace(int selection);
    void CallChange(int index);

    std::function<void()> m_onSelection;
    std::function<void(int)> m_onEdit;
    std::function<void(int, int)> m_onContextMenu;
    std::function<void(int)> m_onDoubleClick;
    HWND m_parent;
    HWND m_listBox;
    int m_controlId;
    UINT m_dragMessage;
    uint8_t m_dropAllowed;
    int m_dragSource;
    uint8_t m_sizesInPixels;
    int m_rowHeight;
    int m_defaultCaptionX;
    int m_defaultValueX;
    int m_defaultCaptionFontHeight;
    int m_defaultValueFontHeight;
    XFont m_font;
    COLORREF m_background;
    COLORREF m_text;
    COLORREF m_accent;
    XBitmapDC m_backBuffer;
    XIcon m_stateIcons[StateIconCount];
    XPtrArray m_rows;
    XStringList m_keys;
    XValueListRow* m_currentRow;
    clValueControl m_editor;
};

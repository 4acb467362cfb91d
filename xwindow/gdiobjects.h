// Holders of one GDI object each: brushes, pens and fonts that put back what they displaced in a device
// context, and the window and memory device contexts. A handle the system refuses stays null, and every
// later operation on it does nothing or measures 0. Releasing is safe at any time and more than once.
#pragma once

#include <windows.h>

#include <cstdint>

#include "xtoolkit/xstring.h"

// What a brush or pen displaced in the context it is selected into; empty when not selected.
class XGdiSelection {
public:
    // Selects the object and remembers what it displaced; nothing for a null context or object.
    void Select(HDC dc, HGDIOBJ object);
    // Selects the displaced object back.
    void Undo();
    bool IsActive() const { return m_previous != nullptr; }

private:
    HGDIOBJ m_previous = nullptr;
    HDC m_dc = nullptr;
};

class XBrush {
public:
    // Wherever the toolkit takes a brush colour, this one means no brush: the stock NULL_BRUSH.
    static constexpr COLORREF NullColor = 0xEEFFFFFF;

    // Selects the system-colour constructor: XBrush(XBrush::SysColor, COLOR_WINDOW, dc).
    struct SysColorTag {
        explicit constexpr SysColorTag() = default;
    };
    static constexpr SysColorTag SysColor{};

    XBrush();
    explicit XBrush(COLORREF color, HDC dc = nullptr, UINT style = BS_SOLID, ULONG_PTR hatch = 0);
    XBrush(const SysColorTag&, int index, HDC dc = nullptr);
    XBrush(const XBrush&) = delete;
    XBrush& operator=(const XBrush&) = delete;
    ~XBrush();

    void Create(COLORREF color, HDC dc = nullptr, UINT style = BS_SOLID, ULONG_PTR hatch = 0);
    // GetSysColorBrush: never deleted.
    void CreateSysColor(int index, HDC dc = nullptr);
    // Deselects first; with a context, selects the brush there and remembers what it displaced.
    void SelectInto(HDC dc);
    void Deselect();
    void Release();

    HBRUSH GetHandle() const { return m_brush; }
    bool IsSelected() const { return m_selection.IsActive(); }
    bool IsSystem() const { return m_system != 0; }

private:
    XGdiSelection m_selection;
    uint8_t m_system;
    HBRUSH m_brush;
};

class XPen {
public:
    XPen();
    // Width 0 draws one pixel wide.
    explicit XPen(COLORREF color, HDC dc = nullptr, int width = 0, int style = PS_SOLID);
    XPen(const XPen&) = delete;
    XPen& operator=(const XPen&) = delete;
    ~XPen();

    void Create(COLORREF color, HDC dc = nullptr, int width = 0, int style = PS_SOLID);
    void SelectInto(HDC dc);
    void Deselect();
    void Release();

    HPEN GetHandle() const { return m_pen; }
    bool IsSelected() const { return m_selection.IsActive(); }

private:
    XGdiSelection m_selection;
    HPEN m_pen;
};

// The device context of a window, or of the whole screen for a null window.
class XWindowDC {
public:
    explicit XWindowDC(HWND window = nullptr);
    XWindowDC(const XWindowDC&) = delete;
    XWindowDC& operator=(const XWindowDC&) = delete;
    ~XWindowDC();

    // Releases the held context, then takes the window's.
    void Attach(HWND window);
    void Release();

    HDC GetDC() const { return m_dc; }
    HWND GetWindow() const { return m_window; }

private:
    HWND m_window;
    HDC m_dc;
};

class XMemoryDC {
public:
    XMemoryDC();
    // Compatible with the given context (null: the screen).
    explicit XMemoryDC(HDC dc);
    // Compatible with the window's context.
    explicit XMemoryDC(HWND window);
    XMemoryDC(const XMemoryDC&) = delete;
    XMemoryDC& operator=(const XMemoryDC&) = delete;
    ~XMemoryDC();

    void Create(HDC dc);
    void CreateForWindow(HWND window);
    void Release();

    HDC GetDC() const { return m_dc; }

private:
    HDC m_dc;
};

// A font made from a description, which every re-creation starts from. Selecting it sets its colour and
// background mode in the context; restoring puts back the font, colour and mode it displaced.
class XFont {
public:
    enum : int { NormalWeight = 400, BoldWeight = 700 };

    // No font; text is transparent.
    XFont();
    XFont(HDC dc, const char* face, int height, COLORREF color = 0, int width = 0, bool bold = false,
          bool italic = false, bool underline = false, bool transparent = true, int escapement = 0,
          int lineSpacing = 0);
    // An owned copy of the font, colour 0, line spacing 0; selected into dc when one is given. A font whose
    // description cannot be read gives no font.
    explicit XFont(HFONT font, HDC dc = nullptr, bool transparent = true);
    XFont(const XFont&) = delete;
    XFont& operator=(const XFont&) = delete;
    ~XFont();

    // face: ANSI; null, empty or 32 bytes and longer give "Tahoma".
    bool Create(HDC dc, const char* face, int height, COLORREF color = 0, int width = 0, bool bold = false,
                bool italic = false, bool underline = false, bool transparent = true, int escapement = 0,
                int lineSpacing = 0);
    // Each re-creates the font; a selected font stays selected in the same context.
    void SetBold(bool bold);
    void SetItalic(bool italic);
    void SetUnderline(bool underline);
    void SetColor(COLORREF color);
    void SelectInto(HDC dc);
    void Restore();
    void Release();

    // The text operations work in the given context (the font is selected there for the call) or, without
    // one, in the context the font is selected into; neither, or no font, measures 0 and draws nothing.
    // The height of each line is that of "Ay"; lines are separated by the line spacing.
    int GetTextHeight(HDC dc, const wchar_t* text, bool multiLine = false);
    int GetTextHeight(HDC dc, const char* text, bool multiLine = false);
    int GetTextHeight(const wchar_t* text, bool multiLine = false) { return GetTextHeight(nullptr, text, multiLine); }
    int GetTextHeight(const char* text, bool multiLine = false) { return GetTextHeight(nullptr, text, multiLine); }
    // Multi-line: the widest line as DrawTextW measures it, tabs expanded.
    int GetTextWidth(HDC dc, const wchar_t* text, bool multiLine = false, int left = 0);
    int GetTextWidth(HDC dc, const char* text, bool multiLine = false, int left = 0);
    int GetTextWidth(const wchar_t* text, bool multiLine = false, int left = 0) {
        return GetTextWidth(nullptr, text, multiLine, left);
    }
    int GetTextWidth(const char* text, bool multiLine = false, int left = 0) {
        return GetTextWidth(nullptr, text, multiLine, left);
    }
    // A selected font draws into a given context with whatever font that context holds.
    void PaintText(HDC dc, int x, int y, const wchar_t* text, const RECT* clip = nullptr, bool multiLine = false);
    void PaintText(HDC dc, int x, int y, const char* text, const RECT* clip = nullptr, bool multiLine = false);
    void PaintText(int x, int y, const wchar_t* text, const RECT* clip = nullptr, bool multiLine = false) {
        PaintText(nullptr, x, y, text, clip, multiLine);
    }
    void PaintText(int x, int y, const char* text, const RECT* clip = nullptr, bool multiLine = false) {
        PaintText(nullptr, x, y, text, clip, multiLine);
    }

    HFONT GetHandle() const { return m_font; }
    const LOGFONTW& GetDescription() const { return m_description; }
    bool IsSelected() const { return m_selected != 0; }
    HDC GetDC() const { return m_dc; }
    bool IsTransparent() const { return m_transparent != 0; }
    COLORREF GetColor() const { return m_color; }
    int GetLineSpacing() const { return m_lineSpacing; }
    void SetLineSpacing(int spacing) { m_lineSpacing = spacing; }

private:
    // Re-creates the font from the changed description, keeping its selection.
    void Recreate(void (*change)(LOGFONTW&, bool), bool flag);
    // Height of "Ay" in a context that holds the font.
    static int LineHeight(HDC dc);

    uint8_t m_selected;
    HDC m_dc;
    HGDIOBJ m_previousFont;
    COLORREF m_previousColor;
    int m_previousMode;
    uint8_t m_transparent;
    HFONT m_font;
    LOGFONTW m_description;
    COLORREF m_color;
    int m_lineSpacing;
};

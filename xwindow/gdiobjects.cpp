/*
 * Ties GDI handles to the lifetime of C++ holders, and measures and draws text with the fonts.
 * Brushes and pens leave selection to XGdiSelection, while XFont keeps its own record because it
 * must also put back text colour and background mode. Re-creating an object undoes the selection,
 * deletes the old handle, makes the new one and then selects it if a context was passed. Holders
 * store the raw HDC they were selected into, so that context has to outlive the selection. Text
 * calls use a passed context or, failing that, the recorded one.
 */
#include "xwindow/gdiobjects.h"

#include <cstring>
#include <cwchar>

#include "xtoolkit/xlists.h"

// ---------------------------------------------------------------------------------------------------------
// XGdiSelection

void XGdiSelection::Select(HDC dc, HGDIOBJ object) {
    // Undoing first keeps one record per holder: the object displaced in the old context goes back
    // before m_previous is overwritten. It also means that a null dc or object still ends the
    // current selection.
    Undo();
    if (!dc || !object)
        return;
    HGDIOBJ previous = SelectObject(dc, object);
    // SelectObject reports failure as null or HGDI_ERROR; neither is recorded, so Undo never
    // selects them back.
    if (previous && previous != HGDI_ERROR) {
        m_dc = dc;
        m_previous = previous;
    }
}

void XGdiSelection::Undo() {
    if (!m_previous)
        return;
    SelectObject(m_dc, m_previous);
    m_previous = nullptr;
    m_dc = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// XBrush

XBrush::XBrush() : m_system(0), m_brush(nullptr) {}

XBrush::XBrush(COLORREF color, HDC dc, UINT style, ULONG_PTR hatch) : XBrush() {
    Create(color, dc, style, hatch);
}

XBrush::XBrush(const SysColorTag&, int index, HDC dc) : XBrush() {
    CreateSysColor(index, dc);
}

XBrush::~XBrush() {
    Release();
}

void XBrush::Create(COLORREF color, HDC dc, UINT style, ULONG_PTR hatch) {
    Release();
    if (color == NullColor) {
        m_brush = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    } else {
        LOGBRUSH description = {style, color, hatch};
        m_brush = CreateBrushIndirect(&description);
    }
    m_system = 0;
    if (dc)
        SelectInto(dc);
}

void XBrush::CreateSysColor(int index, HDC dc) {
    Release();
    m_brush = GetSysColorBrush(index);
    m_system = 1;
    if (dc)
        SelectInto(dc);
}

void XBrush::SelectInto(HDC dc) {
    m_selection.Select(dc, m_brush);
}

void XBrush::Deselect() {
    m_selection.Undo();
}

void XBrush::Release() {
    // GDI does not delete a pen or brush that is still selected into a context, so deselecting
    // comes first.
    Deselect();
    // Deleting a stock object does nothing; a system-colour brush belongs to the system.
    if (m_brush && !m_system)
        DeleteObject(m_brush);
    m_brush = nullptr;
    m_system = 0;
}

// ---------------------------------------------------------------------------------------------------------
// XPen

XPen::XPen() : m_pen(nullptr) {}

XPen::XPen(COLORREF color, HDC dc, int width, int style) : XPen() {
    Create(color, dc, width, style);
}

XPen::~XPen() {
    Release();
}

void XPen::Create(COLORREF color, HDC dc, int width, int style) {
    Release();
    m_pen = CreatePen(style, width, color);
    if (dc)
        SelectInto(dc);
}

void XPen::SelectInto(HDC dc) {
    m_selection.Select(dc, m_pen);
}

void XPen::Deselect() {
    m_selection.Undo();
}

void XPen::Release() {
    Deselect();
    if (m_pen)
        DeleteObject(m_pen);
    m_pen = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// XWindowDC and XMemoryDC

XWindowDC::XWindowDC(HWND window) : m_window(nullptr), m_dc(nullptr) {
    Attach(window);
}

XWindowDC::~XWindowDC() {
    Release();
}

void XWindowDC::Attach(HWND window) {
    // Release needs the old m_window, because ReleaseDC takes the window the context came from;
    // only then is the new one stored.
    Release();
    m_window = window;
    m_dc = ::GetDC(window);
}

void XWindowDC::Release() {
    if (m_dc)
        ReleaseDC(m_window, m_dc);
    m_dc = nullptr;
}

XMemoryDC::XMemoryDC() : m_dc(nullptr) {}

XMemoryDC::XMemoryDC(HDC dc) : XMemoryDC() {
    Create(dc);
}

XMemoryDC::XMemoryDC(HWND window) : XMemoryDC() {
    CreateForWindow(window);
}

XMemoryDC::~XMemoryDC() {
    Release();
}

void XMemoryDC::Create(HDC dc) {
    Release();
    m_dc = CreateCompatibleDC(dc);
}

void XMemoryDC::CreateForWindow(HWND window) {
    Release();
    // The window's context is only a pattern for the new one and goes back to the system when
    // windowDC leaves scope. If it cannot be had, m_dc stays null; passing null on would give a
    // context compatible with the screen instead.
    XWindowDC windowDC(window);
    if (windowDC.GetDC())
        m_dc = CreateCompatibleDC(windowDC.GetDC());
}

void XMemoryDC::Release() {
    if (m_dc)
        DeleteDC(m_dc);
    m_dc = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// XFont

namespace {

const wchar_t kDefaultFace[] = L"Tahoma";

// Selects a font into a context for one call and puts back what it displaced. Raw selection: a font held
// selected elsewhere keeps that selection.
class FontInContext {
public:
    // If the font is already selected in this context, it displaces itself and so stays selected
    // afterwards.
    FontInContext(HDC dc, HFONT font) : m_dc(dc), m_previous(SelectObject(dc, font)) {
        if (m_previous == HGDI_ERROR)
            m_previous = nullptr;
    }
    FontInContext(const FontInContext&) = delete;
    FontInContext& operator=(const FontInContext&) = delete;
    ~FontInContext() {
        if (m_previous)
            SelectObject(m_dc, m_previous);
    }

private:
    HDC m_dc;
    HGDIOBJ m_previous;
};

}  // namespace

XFont::XFont()
    : m_selected(0), m_dc(nullptr), m_previousFont(nullptr), m_previousColor(0), m_previousMode(0),
      m_transparent(1), m_font(nullptr), m_description(), m_color(0), m_lineSpacing(0) {}

XFont::XFont(HDC dc, const char* face, int height, COLORREF color, int width, bool bold, bool italic,
             bool underline, bool transparent, int escapement, int lineSpacing)
    : XFont() {
    Create(dc, face, height, color, width, bold, italic, underline, transparent, escapement, lineSpacing);
}

XFont::XFont(HFONT font, HDC dc, bool transparent) : XFont() {
    m_transparent = transparent ? 1 : 0;
    if (!font || GetObjectW(font, sizeof m_description, &m_description) == 0) {
        m_description = LOGFONTW();
        return;
    }
    m_font = CreateFontIndirectW(&m_description);
    if (dc)
        SelectInto(dc);
}

XFont::~XFont() {
    Release();
}

bool XFont::Create(HDC dc, const char* face, int height, COLORREF color, int width, bool bold, bool italic,
                   bool underline, bool transparent, int escapement, int lineSpacing) {
    m_lineSpacing = lineSpacing;
    Release();
    m_selected = 0;
    m_transparent = transparent ? 1 : 0;
    m_color = color;

    XString faceName(kDefaultFace);
    if (face && *face && strlen(face) < LF_FACESIZE)
        faceName = XString(face, false);
    if (faceName.IsEmpty() || faceName.GetLength() > LF_FACESIZE)
        faceName = kDefaultFace;

    // Clearing the whole structure leaves the fields not set below at zero and drops the styles of
    // an earlier font.
    m_description = LOGFONTW();
    m_description.lfHeight = height;
    m_description.lfWidth = width;
    m_description.lfEscapement = escapement;
    m_description.lfWeight = bold ? BoldWeight : NormalWeight;
    m_description.lfItalic = italic ? 1 : 0;
    m_description.lfUnderline = underline ? 1 : 0;
    faceName.CopyTo(m_description.lfFaceName);

    m_font = CreateFontIndirectW(&m_description);
    if (dc)
        SelectInto(dc);
    return m_font != nullptr;
}

// Shared path of the three style setters: lambdas without captures convert to the plain function
// pointer, and flag carries the one value they need. Without a font it still creates one from the
// stored description, so a style setter called on an empty XFont gives it a font.
void XFont::Recreate(void (*change)(LOGFONTW&, bool), bool flag) {
    // Read before Release, whose Restore clears m_selected.
    const bool wasSelected = m_selected != 0;
    HDC dc = m_dc;
    Release();
    change(m_description, flag);
    m_font = CreateFontIndirectW(&m_description);
    if (wasSelected)
        SelectInto(dc);
}

void XFont::SetBold(bool bold) {
    Recreate([](LOGFONTW& font, bool on) { font.lfWeight = on ? BoldWeight : NormalWeight; }, bold);
}

void XFont::SetItalic(bool italic) {
    Recreate([](LOGFONTW& font, bool on) { font.lfItalic = on ? 1 : 0; }, italic);
}

void XFont::SetUnderline(bool underline) {
    Recreate([](LOGFONTW& font, bool on) { font.lfUnderline = on ? 1 : 0; }, underline);
}

void XFont::SetColor(COLORREF color) {
    m_color = color;
    // Reselecting applies the colour at once. SelectInto restores the context first, so the colour
    // saved in m_previousColor is the context's own and not the one set here earlier.
    if (m_selected)
        SelectInto(m_dc);
}

void XFont::SelectInto(HDC dc) {
    Restore();
    if (!m_font || !dc)
        return;
    HGDIOBJ previous = SelectObject(dc, m_font);
    if (!previous || previous == HGDI_ERROR)
        return;
    m_dc = dc;
    m_previousFont = previous;
    // Colour and mode change only once the font is in, and both setters return the old value,
    // which Restore needs.
    m_previousColor = SetTextColor(dc, m_color);
    m_previousMode = SetBkMode(dc, m_transparent ? TRANSPARENT : OPAQUE);
    m_selected = 1;
}

void XFont::Restore() {
    if (!m_selected)
        return;
    SelectObject(m_dc, m_previousFont);
    SetTextColor(m_dc, m_previousColor);
    SetBkMode(m_dc, m_previousMode);
    // This flag alone ends the selection: m_dc keeps its old value and must not be relied on
    // without checking m_selected.
    m_selected = 0;
}

void XFont::Release() {
    if (!m_font)
        return;
    Restore();
    DeleteObject(m_font);
    m_font = nullptr;
}

int XFont::LineHeight(HDC dc) {
    SIZE size = {};
    return GetTextExtentPoint32W(dc, L"Ay", 2, &size) ? size.cy : 0;
}

int XFont::GetTextHeight(HDC dc, const wchar_t* text, bool multiLine) {
    if (!m_font || (!dc && !m_selected))
        return 0;
    int lines = 1;
    if (multiLine) {
        XStringList list;
        XStringList::SplitLines(text, list);
        lines = list.GetCount();
    }
    // Without this, zero lines would give 0 * height - m_lineSpacing, a negative height for a
    // positive spacing.
    if (lines == 0)
        return 0;
    int height = 0;
    if (dc) {
        FontInContext selection(dc, m_font);
        height = LineHeight(dc);
    } else {
        height = LineHeight(m_dc);
    }
    // Spacing lies between lines only: 3 lines of height 16 with spacing 2 give 48 + 4 = 52.
    return lines * height + (lines - 1) * m_lineSpacing;
}

int XFont::GetTextHeight(HDC dc, const char* text, bool multiLine) {
    // The temporary XString lives until the call returns, so the wide text stays valid throughout.
    return GetTextHeight(dc, XString(text, false), multiLine);
}

int XFont::GetTextWidth(HDC dc, const wchar_t* text, bool multiLine, int left) {
    if (!m_font || (!dc && !m_selected))
        return 0;
    if (!text)
        text = L"";
    auto measure = [&](HDC target) {
        if (!multiLine) {
            SIZE size = {};
            return GetTextExtentPoint32W(target, text, static_cast<int>(wcslen(text)), &size) ? size.cx : 0L;
        }
        XStringList list;
        XStringList::SplitLines(text, list);
        LONG widest = 0;
        for (int i = 0; i < list.GetCount(); ++i) {
            // DT_CALCRECT draws nothing and moves rect.right to the end of the text, so the width
            // is the distance from left: with left 10 and right 60 it is 50.
            RECT rect = {left, 0, 0, 0};
            DrawTextW(target, list.GetText(i), -1, &rect, DT_CALCRECT | DT_EXPANDTABS);
            if (rect.right - rect.left > widest)
                widest = rect.right - rect.left;
        }
        return widest;
    };
    if (!dc)
        return static_cast<int>(measure(m_dc));
    FontInContext selection(dc, m_font);
    return static_cast<int>(measure(dc));
}

int XFont::GetTextWidth(HDC dc, const char* text, bool multiLine, int left) {
    return GetTextWidth(dc, XString(text, false), multiLine, left);
}

void XFont::PaintText(HDC dc, int x, int y, const wchar_t* text, const RECT* clip, bool multiLine) {
    if (!m_font || (!dc && !m_selected))
        return;
    if (!text)
        text = L"";
    // An unselected font is selected into the given context for this call only.
    const bool selectHere = !m_selected;
    // After the guard above, an unselected font means that dc is not null. SelectInto is used here
    // rather than FontInContext because drawing also needs the colour and background mode.
    if (selectHere) {
        SelectInto(dc);
        if (!m_selected)
            return;
    }
    HDC target = dc ? dc : m_dc;
    if (multiLine) {
        // Measured once, as every line advances by the same amount: from y 10 with height 16 and
        // spacing 2 the lines start at 10, 28 and 46.
        const int lineHeight = GetTextHeight(dc, L"Ay", false);
        XStringList list;
        XStringList::SplitLines(text, list);
        for (int i = 0; i < list.GetCount(); ++i) {
            const wchar_t* line = list.GetText(i);
            TabbedTextOutW(target, x, y, line, static_cast<int>(wcslen(line)), 0, nullptr, 0);
            y += lineHeight + m_lineSpacing;
        }
    } else {
        UINT options = (m_transparent ? 0 : ETO_OPAQUE) | (clip ? ETO_CLIPPED : 0);
        ExtTextOutW(target, x, y, options, clip, text, static_cast<UINT>(wcslen(text)), nullptr);
    }
    if (selectHere)
        Restore();
}

void XFont::PaintText(HDC dc, int x, int y, const char* text, const RECT* clip, bool multiLine) {
    PaintText(dc, x, y, XString(text, false), clip, multiLine);
}

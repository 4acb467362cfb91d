// A retained drawing list: fills, boxes, frames, gradient boxes, images, lines, icons and texts described
// once and painted any number of times into any device context at any origin.
//
// Coordinates are encoded: the low 16 bits are an offset, and flag bits anchor it to the canvas's extent and
// to the element's own size (see XCanvas::ResolveCoordinate). XCanvas::Centered centres an element,
// XCanvas::FarEdge | XCanvas::LessOwnSize | 4 puts its far side 4 pixels inside the far edge.
//
// Each element has a paint order number (lower numbers are painted first) and state bits: an element whose
// bits are 0 is always painted, any other only when all its bits are set in the canvas's state mask.
#pragma once

#include <windows.h>

#include <cstdint>

#include "xtoolkit/xlists.h"
#include "xtoolkit/xstring.h"
#include "xwindow/bitmap.h"
#include "xwindow/gdiobjects.h"
#include "xwindow/icon.h"

struct XCanvasFill {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    COLORREF color = 0;
    uint32_t state = 0;
    uint32_t order = 0;
};

struct XCanvasBox {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // XBrush::NullColor: hollow.
    COLORREF fillColor = 0;
    COLORREF outlineColor = 0;
    uint32_t state = 0;
    uint32_t order = 0;
    // 0: square corners.
    int32_t cornerSize = 0;
};

struct XCanvasFrame {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    COLORREF color = 0;
    // 0: a one-pixel frame in the colour; otherwise a focus rectangle.
    uint8_t focusStyle = 0;
    uint32_t state = 0;
    uint32_t order = 0;
};

// Four corner colours; rendered once into a cached bitmap and copied from there until its size changes.
struct XCanvasGradient {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    COLORREF topLeft = 0, topRight = 0, bottomLeft = 0, bottomRight = 0;
    uint32_t state = 0;
    uint32_t order = 0;
    XBitmapDC cache;
    int32_t cacheWidth = 0;
    int32_t cacheHeight = 0;
    // 1: the cache is dropped after every paint.
    uint8_t discardCache = 0;
};

// Drawn from its own picture bytes (decoded at every use), else from the borrowed picture, else from its
// bitmap.
struct XCanvasImage {
    // Copied into the element's bitmap when the element is added; never kept.
    HBITMAP source = nullptr;
    int32_t x = 0, y = 0;
    // 0: SRCCOPY.
    uint32_t rop = 0;
    uint32_t state = 0;
    uint32_t order = 0;
    XBitmapDC bitmap;
    XByteBuffer picture;
    // Kept alive by the caller.
    const XByteBuffer* borrowedPicture = nullptr;
};

struct XCanvasLine {
    COLORREF color = 0;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t penWidth = 0;
    uint32_t state = 0;
    uint32_t order = 0;
};

// Drawn at its natural size: the source icon (duplicated at every use; kept alive by the caller), else the
// element's own.
struct XCanvasIcon {
    XIcon icon;
    int32_t x = 0, y = 0;
    uint32_t state = 0;
    uint32_t order = 0;
    HICON sourceIcon = nullptr;
};

// Multi-line text; with a largest width every line is measured, the text cut with "..." when too wide.
struct XCanvasText {
    int32_t x = 0, y = 0;
    XString text;
    // Empty: "Tahoma".
    XString face;
    COLORREF color = 0;
    uint8_t bold = 0;
    uint8_t italic = 0;
    uint8_t underline = 0;
    // 0: 13 pixels scaled to the screen's DPI.
    int32_t fontHeight = 0;
    // 0: no fitting.
    int32_t maxWidth = 0;
    uint32_t state = 0;
    uint32_t order = 0;
};

// The canvas's owned records of one kind, in the order added, and the one added or visited last.
template <class T> class XCanvasArray {
public:
    XCanvasArray() : m_current(nullptr) {}
    XCanvasArray(const XCanvasArray&) = delete;
    XCanvasArray& operator=(const XCanvasArray&) = delete;
    ~XCanvasArray() { DeleteAll(); }

    int GetCount() const { return m_items.GetCount(); }
    bool IsEmpty() const { return m_items.IsEmpty(); }
    // Null outside the array.
    T* At(int index) const { return m_items.GetPtr<T>(index); }
    T* GetCurrent() const { return m_current; }
    void SetCurrent(T* element) { m_current = element; }

    // A new empty record at the index (-1 or past the end: appended), made current.
    T* Insert(int index = -1) {
        T* element = new T();
        if (index < 0 || index >= m_items.GetCount())
            m_items.Add(element);
        else
            m_items.InsertAt(index, element);
        m_current = element;
        return element;
    }
    // Deletes every record; the array goes back to its inline storage.
    void DeleteAll() {
        for (int i = 0; i < m_items.GetCount(); ++i)
            delete At(i);
        m_items.RemoveAll();
        m_current = nullptr;
    }

private:
    XPtrArray m_items;
    T* m_current;
};

class XCanvas {
public:
    // Anchors of an encoded coordinate, applied in this order.
    enum : int32_t {
        HalfExtent = 0x10000,     // + half the canvas's extent
        FarEdge = 0x20000,        // + the canvas's extent
        LessOwnSize = 0x40000,    // - the element's own size
        LessHalfOwn = 0x80000,    // - half the element's own size
        NegativeOffset = 0x100000,  // the offset (low 16 bits) counts negative
        Centered = HalfExtent | LessHalfOwn,
    };

    XCanvas();
    // Clear, then CopyFrom.
    XCanvas(const XCanvas& other);
    XCanvas& operator=(const XCanvas& other);
    ~XCanvas();

    // Each appends a copy of the record. Order 0 takes the next free order number; any other is taken as
    // given. The borrowed picture and the source icon are kept as pointers, the rest copied.
    XCanvasFill* AddFill(const XCanvasFill& element, uint32_t order = 0);
    XCanvasBox* AddBox(const XCanvasBox& element, uint32_t order = 0);
    XCanvasFrame* AddFrame(const XCanvasFrame& element, uint32_t order = 0);
    XCanvasGradient* AddGradientBox(const XCanvasGradient& element, uint32_t order = 0);
    XCanvasImage* AddImage(const XCanvasImage& element, uint32_t order = 0);
    XCanvasLine* AddLine(const XCanvasLine& element, uint32_t order = 0);
    XCanvasIcon* AddIcon(const XCanvasIcon& element, uint32_t order = 0);
    XCanvasText* AddText(const XCanvasText& element, uint32_t order = 0);

    // Deletes every element; extra and minimum sizes, next order and state mask back to 0.
    void Clear();
    void DeleteAll();
    // Clear, then every element of the other added with its order number + 1. Sizes and the state mask are
    // not copied.
    void CopyFrom(const XCanvas& other);
    bool HasElements() const;

    // The pixel coordinate of an encoded value, horizontal or vertical, for the origin base and the
    // element's own size, against the cached extent.
    int32_t ResolveCoordinate(int32_t value, bool horizontal, int32_t base, int32_t ownSize) const;
    // The size of the picture: the far sides of the elements (anchors to the extent counting 0), plus the
    // extra sizes, at least the minimum sizes.
    SIZE GetExtent();
    // Paints every order number in turn with the origin at (x, y); computes the extent first when dirty.
    void Paint(HDC dc, int x, int y);
    // Paints the elements of one order number, kind by kind: fill, box, gradient box, frame, line, image,
    // icon, text.
    void PaintOrder(HDC dc, int x, int y, uint32_t order);
    // A four-corner gradient into the holder's context over the rectangle (null: the holder's bitmap).
    static void DrawGradient(XBitmapDC& holder, COLORREF topLeft, COLORREF topRight, COLORREF bottomLeft,
                             COLORREF bottomRight, const RECT* rect = nullptr);
    // Shortens the text with "..." until it is narrower than the largest width in the font's selected
    // context; true when shortened. Texts are first cut to 3000 characters; only whole characters go.
    static bool FitTextToWidth(XFont& font, int maxWidth, XString& text);

    // Set by every add and Clear; an owner that changes the public sizes or an element sets it too.
    void SetDirty() { m_dirty = 1; }
    bool IsDirty() const { return m_dirty != 0; }
    // The extent Paint computed last.
    SIZE GetCachedExtent() const { return SIZE{m_extentWidth, m_extentHeight}; }
    uint32_t GetNextOrder() const { return m_nextOrder; }

    XCanvasArray<XCanvasFill>& Fills() { return m_fills; }
    XCanvasArray<XCanvasBox>& Boxes() { return m_boxes; }
    XCanvasArray<XCanvasFrame>& Frames() { return m_frames; }
    XCanvasArray<XCanvasGradient>& Gradients() { return m_gradients; }
    XCanvasArray<XCanvasImage>& Images() { return m_images; }
    XCanvasArray<XCanvasLine>& Lines() { return m_lines; }
    XCanvasArray<XCanvasIcon>& Icons() { return m_icons; }
    XCanvasArray<XCanvasText>& Texts() { return m_texts; }
    const XCanvasArray<XCanvasFill>& Fills() const { return m_fills; }
    const XCanvasArray<XCanvasBox>& Boxes() const { return m_boxes; }
    const XCanvasArray<XCanvasFrame>& Frames() const { return m_frames; }
    const XCanvasArray<XCanvasGradient>& Gradients() const { return m_gradients; }
    const XCanvasArray<XCanvasImage>& Images() const { return m_images; }
    const XCanvasArray<XCanvasLine>& Lines() const { return m_lines; }
    const XCanvasArray<XCanvasIcon>& Icons() const { return m_icons; }
    const XCanvasArray<XCanvasText>& Texts() const { return m_texts; }

    // Added to the computed extent.
    int32_t extraWidth;
    int32_t extraHeight;
    // Lower bounds of the extent.
    int32_t minWidth;
    int32_t minHeight;
    // Selects the elements with state bits.
    uint32_t stateMask;

private:
    // The order an added element takes, and the next order after it.
    uint32_t TakeOrder(uint32_t order);
    bool IsShown(uint32_t state) const { return (stateMask & state) == state; }

    XCanvasArray<XCanvasFill> m_fills;
    XCanvasArray<XCanvasBox> m_boxes;
    XCanvasArray<XCanvasFrame> m_frames;
    XCanvasArray<XCanvasGradient> m_gradients;
    XCanvasArray<XCanvasImage> m_images;
    XCanvasArray<XCanvasLine> m_lines;
    XCanvasArray<XCanvasIcon> m_icons;
    XCanvasArray<XCanvasText> m_texts;
    int32_t m_extentWidth;
    int32_t m_extentHeight;
    uint8_t m_dirty;
    uint32_t m_nextOrder;
};

/*
 * Records drawing elements of eight kinds and replays them into a device context. The add methods
 * copy a record into its kind's array and give it a number through TakeOrder, which also marks the
 * canvas dirty. Paint measures the extent first when dirty, because encoded coordinates may be
 * anchored to it, then calls PaintOrder once for each distinct order number. Measuring and
 * painting share ResolveCoordinate, ImageBitmap, IconOf and TextLayout, so an element is sized by
 * the rules it is drawn by. Direct changes to elements or public sizes reach the extent only once
 * the canvas is dirty again.
 */
#include "xwindow/canvas.h"

#include <algorithm>
#include <vector>

#include "xwindow/xwindow.h"

namespace {

// Counted in UTF-16 units. It bounds the text that FitTextToWidth copies and measures at each step
// of its search.
const int kLongestText = 3000;
const wchar_t kEllipsis[] = L"...";

// On Windows a wchar_t is one UTF-16 unit, so a character above U+FFFF takes a high surrogate
// followed by a low one, and text must not be cut between the two.
bool IsHighSurrogate(wchar_t ch) {
    return ch >= 0xD800 && ch <= 0xDBFF;
}

bool IsLowSurrogate(wchar_t ch) {
    return ch >= 0xDC00 && ch <= 0xDFFF;
}

int64_t Positive(int64_t value) {
    return value < 0 ? 0 : value;
}

// Coordinates are summed in 64 bits and saturate here, so an extreme sum stays at the limit
// instead of wrapping to the other sign.
int32_t ClampToInt32(int64_t value) {
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

// The channels interpolated separately from start to end at t of span, truncating toward zero.
COLORREF Mix(COLORREF start, COLORREF end, int t, int span) {
    // Multiplying before dividing keeps the precision: from 0 to 255 at 1 of 2 gives 127, from 255
    // to 0 gives 255 - 127 = 128. At t equal to span the result is exactly b. The span must not be
    // 0, so callers raise it to at least 1.
    auto channel = [&](int a, int b) { return a + (b - a) * t / span; };
    return RGB(channel(GetRValue(start), GetRValue(end)), channel(GetGValue(start), GetGValue(end)),
               channel(GetBValue(start), GetBValue(end)));
}

int FontHeight(const XCanvasText& text) {
    return text.fontHeight ? text.fontHeight : ScaleToDpi(13);
}

bool SameFont(const XCanvasText& a, const XCanvasText& b) {
    // The fields are compared as stored, so height 0 and its scaled equivalent count as different,
    // which only costs another font. A field that MakeFont starts to use must be compared here
    // too, or a text would be drawn in the previous one's font.
    return XString::Equals(a.face, b.face) && a.fontHeight == b.fontHeight && a.bold == b.bold &&
           a.italic == b.italic && a.underline == b.underline;
}

void MakeFont(XFont& font, HDC dc, const XCanvasText& text, COLORREF color) {
    XString face(text.face);
    font.Create(dc, face.GetAnsi(), FontHeight(text), color, 0, text.bold != 0, text.italic != 0,
                text.underline != 0, true, 0, 0);
}

// The picture an image element shows: its own bytes, then the borrowed picture, both decoded for the call
// into decoded; else its bitmap.
const XBitmapDC& ImageBitmap(const XCanvasImage& image, HDC dc, XBitmapDC& decoded) {
    // The result refers either to the element's bitmap or to decoded, so the caller must keep
    // decoded alive for as long as it uses the result.
    const XByteBuffer* bytes = nullptr;
    if (image.picture.GetSize() && image.picture.GetData())
        bytes = &image.picture;
    else if (image.borrowedPicture && image.borrowedPicture->GetSize() && image.borrowedPicture->GetData())
        bytes = image.borrowedPicture;
    if (!bytes)
        return image.bitmap;
    decoded.FromPictureData(dc, bytes->GetData(), bytes->GetSize(), false, true);
    return decoded;
}

// The icon an icon element shows: a duplicate of its source icon made into duplicate, or its own.
const XIcon& IconOf(const XCanvasIcon& icon, XIcon& duplicate) {
    // As with ImageBitmap, the caller's duplicate must outlive the returned reference.
    if (!icon.sourceIcon)
        return icon.icon;
    duplicate.Assign(icon.sourceIcon);
    return duplicate;
}

// The corners of a rectangle element (left, top, right, bottom) or a line (x1, y1, x2, y2), each anchored to
// the element's own size, with the origin at (x, y).
RECT ResolveCorners(const XCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom, int x, int y) {
    // The difference is taken between encoded values, so equal flags on both sides cancel out.
    // With left Centered and right Centered | 100 the own width is 100, and in an extent of 400
    // the sides resolve to 200 - 50 = 150 and 250. Flags that differ would stay in the difference,
    // which matters as soon as a side is anchored to the own size.
    const int32_t ownWidth = right - left;
    const int32_t ownHeight = bottom - top;
    return RECT{canvas.ResolveCoordinate(left, true, x, ownWidth), canvas.ResolveCoordinate(top, false, y, ownHeight),
                canvas.ResolveCoordinate(right, true, x, ownWidth),
                canvas.ResolveCoordinate(bottom, false, y, ownHeight)};
}

template <class T> RECT ResolveRect(const XCanvas& canvas, const T& element, int x, int y) {
    return ResolveCorners(canvas, element.left, element.top, element.right, element.bottom, x, y);
}

RECT ResolveLine(const XCanvas& canvas, const XCanvasLine& line, int x, int y) {
    return ResolveCorners(canvas, line.x1, line.y1, line.x2, line.y2, x, y);
}

// The texts' font, made again only when an element's font (and, with colors, its colour) differs from the
// previous one's; each text as shown (fitted to its largest width) and its size.
class TextLayout {
public:
    TextLayout(HDC dc, bool colors) : m_dc(dc), m_colors(colors), m_previous(nullptr) {}

    // Returns the text as it will appear and measures that result, so an element anchored to its
    // own size is placed by the shortened text. The font is left ready for the caller to paint
    // with through Font.
    XString Fit(const XCanvasText& element, SIZE& size) {
        if (!m_previous || !SameFont(*m_previous, element) || (m_colors && m_previous->color != element.color))
            MakeFont(m_font, m_dc, element, m_colors ? element.color : 0);
        // Only the address is kept, so the element must stay alive and unchanged until the next
        // call, which compares its font with this one.
        m_previous = &element;
        XString text(element.text);
        if (element.maxWidth)
            XCanvas::FitTextToWidth(m_font, element.maxWidth, text);
        size.cx = m_font.GetTextWidth(text, true);
        size.cy = m_font.GetTextHeight(text, true);
        return text;
    }
    XFont& Font() { return m_font; }

private:
    HDC m_dc;
    bool m_colors;
    XFont m_font;
    const XCanvasText* m_previous;
};

// Visits every element of an array, each becoming the current one.
template <class T, class F> void Walk(XCanvasArray<T>& elements, F&& visit) {
    for (int i = 0; i < elements.GetCount(); ++i) {
        T* element = elements.At(i);
        // Measuring and painting therefore move the array's current element: after a walk it is
        // the last one, whatever was added or selected before. An empty array keeps its current
        // pointer.
        elements.SetCurrent(element);
        visit(*element);
    }
}

// Appends a plain copy of the record with the order.
template <class T> T* AddCopy(XCanvasArray<T>& elements, const T& element, uint32_t order) {
    // Gradients, images and icons do not come through here; their add methods choose which of the
    // drawing resources the new record receives.
    T* added = elements.Insert();
    *added = element;
    added->order = order;
    return added;
}

// Adds every element of the other array through add, each one order up.
template <class T, class Add> void CopyEach(const XCanvasArray<T>& elements, Add&& add) {
    // Array order is kept because elements of one kind that share an order number are painted in
    // that order.
    for (int i = 0; i < elements.GetCount(); ++i)
        add(*elements.At(i), elements.At(i)->order + 1);
}

}  // namespace

// Clear does not touch the cached extent, so it is set here; the dirty flag makes the first Paint
// replace it.
XCanvas::XCanvas()
    : extraWidth(0), extraHeight(0), minWidth(0), minHeight(0), stateMask(0), m_extentWidth(0), m_extentHeight(0),
      m_dirty(1), m_nextOrder(0) {
    Clear();
}

// Delegating first gives every field a value before CopyFrom clears and fills the canvas.
XCanvas::XCanvas(const XCanvas& other) : XCanvas() {
    CopyFrom(other);
}

XCanvas& XCanvas::operator=(const XCanvas& other) {
    CopyFrom(other);
    return *this;
}

XCanvas::~XCanvas() {
    Clear();
}

// ---------------------------------------------------------------------------------------------------------
// Adding, clearing, copying

uint32_t XCanvas::TakeOrder(uint32_t order) {
    // Order 0 takes the next number and a given order pushes the next one past itself, never back.
    // On a new canvas two automatic adds get 0 and 1, a given 10 makes the next 11, and a given 3
    // leaves it at 11. The sum is done in 64 bits so that the largest order does not wrap to 0;
    // the stored value stops at UINT32_MAX.
    uint64_t next = m_nextOrder;
    if (order == 0)
        order = static_cast<uint32_t>(next++);
    next = std::max<uint64_t>(next, uint64_t(order) + 1);
    m_nextOrder = static_cast<uint32_t>(std::min<uint64_t>(next, UINT32_MAX));
    m_dirty = 1;
    return order;
}

XCanvasFill* XCanvas::AddFill(const XCanvasFill& element, uint32_t order) {
    return AddCopy(m_fills, element, TakeOrder(order));
}

XCanvasBox* XCanvas::AddBox(const XCanvasBox& element, uint32_t order) {
    return AddCopy(m_boxes, element, TakeOrder(order));
}

XCanvasFrame* XCanvas::AddFrame(const XCanvasFrame& element, uint32_t order) {
    return AddCopy(m_frames, element, TakeOrder(order));
}

XCanvasGradient* XCanvas::AddGradientBox(const XCanvasGradient& element, uint32_t order) {
    // The fields are copied one by one to leave the cache and its size out. The new record's cache
    // size of 0 differs from any real size, so the first paint renders it.
    XCanvasGradient* added = m_gradients.Insert();
    added->left = element.left;
    added->top = element.top;
    added->right = element.right;
    added->bottom = element.bottom;
    added->topLeft = element.topLeft;
    added->topRight = element.topRight;
    added->bottomLeft = element.bottomLeft;
    added->bottomRight = element.bottomRight;
    added->state = element.state;
    added->discardCache = element.discardCache;
    // The cache starts empty.
    added->order = TakeOrder(order);
    return added;
}

XCanvasImage* XCanvas::AddImage(const XCanvasImage& element, uint32_t order) {
    XCanvasImage* added = m_images.Insert();
    added->x = element.x;
    added->y = element.y;
    added->rop = element.rop;
    added->state = element.state;
    added->borrowedPicture = element.borrowedPicture;
    // At most one of the three is copied, with the source handle first and the bitmap last. The
    // borrowed pointer is kept in any case, and ImageBitmap prefers it to the bitmap, so a source
    // given along with a borrowed picture is not the one shown.
    if (element.source)
        added->bitmap.CopyFrom(element.source);
    else if (element.picture.GetSize())
        added->picture = element.picture;
    else if (element.bitmap.GetWidth())
        added->bitmap.CopyFrom(element.bitmap);
    added->order = TakeOrder(order);
    return added;
}

XCanvasLine* XCanvas::AddLine(const XCanvasLine& element, uint32_t order) {
    return AddCopy(m_lines, element, TakeOrder(order));
}

XCanvasIcon* XCanvas::AddIcon(const XCanvasIcon& element, uint32_t order) {
    XCanvasIcon* added = m_icons.Insert();
    // The element's own icon is taken over even when a source icon is given, but IconOf uses it
    // only while sourceIcon is null.
    added->icon.Assign(element.icon);
    added->x = element.x;
    added->y = element.y;
    added->state = element.state;
    added->sourceIcon = element.sourceIcon;
    added->order = TakeOrder(order);
    return added;
}

XCanvasText* XCanvas::AddText(const XCanvasText& element, uint32_t order) {
    return AddCopy(m_texts, element, TakeOrder(order));
}

// The cached extent keeps its old value until the next Paint, which measures again because of the
// dirty flag.
void XCanvas::Clear() {
    DeleteAll();
    m_dirty = 1;
    extraWidth = extraHeight = 0;
    minWidth = minHeight = 0;
    m_nextOrder = 0;
    stateMask = 0;
}

// Unlike Clear, this leaves the dirty flag, the next order number, the sizes and the state mask as
// they are. Pointers returned by the add methods are invalid afterwards.
void XCanvas::DeleteAll() {
    m_fills.DeleteAll();
    m_boxes.DeleteAll();
    m_frames.DeleteAll();
    m_gradients.DeleteAll();
    m_images.DeleteAll();
    m_lines.DeleteAll();
    m_icons.DeleteAll();
    m_texts.DeleteAll();
}

void XCanvas::CopyFrom(const XCanvas& other) {
    // Without this check a self-assignment would delete the elements it is about to copy.
    if (&other == this)
        return;
    Clear();
    // Given orders cannot be 0, so every copied element moves up by one.
    CopyEach(other.m_fills, [&](const XCanvasFill& e, uint32_t order) { AddFill(e, order); });
    // Orders 0, 1, 2 become 1, 2, 3 across all kinds, so the stacking is unchanged although the
    // kinds are added one after another; the next automatic number is then 4.
    CopyEach(other.m_boxes, [&](const XCanvasBox& e, uint32_t order) { AddBox(e, order); });
    CopyEach(other.m_frames, [&](const XCanvasFrame& e, uint32_t order) { AddFrame(e, order); });
    CopyEach(other.m_gradients, [&](const XCanvasGradient& e, uint32_t order) { AddGradientBox(e, order); });
    CopyEach(other.m_lines, [&](const XCanvasLine& e, uint32_t order) { AddLine(e, order); });
    CopyEach(other.m_images, [&](const XCanvasImage& e, uint32_t order) { AddImage(e, order); });
    CopyEach(other.m_icons, [&](const XCanvasIcon& e, uint32_t order) { AddIcon(e, order); });
    CopyEach(other.m_texts, [&](const XCanvasText& e, uint32_t order) { AddText(e, order); });
}

bool XCanvas::HasElements() const {
    return !m_fills.IsEmpty() || !m_boxes.IsEmpty() || !m_frames.IsEmpty() || !m_gradients.IsEmpty() ||
           !m_images.IsEmpty() || !m_lines.IsEmpty() || !m_icons.IsEmpty() || !m_texts.IsEmpty();
}

// ---------------------------------------------------------------------------------------------------------
// Coordinates and extent

int32_t XCanvas::ResolveCoordinate(int32_t value, bool horizontal, int32_t base, int32_t ownSize) const {
    // The flags are removed one at a time until only the offset is left. With extent 200, own size
    // 50 and base 10, FarEdge | LessOwnSize | NegativeOffset | 4 gives 200 - 50 - 4 + 10 = 156.
    // The anchors add up, and halves are truncated, so half of 51 is 25.
    const int32_t extent = horizontal ? m_extentWidth : m_extentHeight;
    uint32_t rest = static_cast<uint32_t>(value);
    int64_t anchor = 0;
    if (rest & HalfExtent) {
        anchor = extent / 2;
        rest &= ~static_cast<uint32_t>(HalfExtent);
    }
    if (rest & FarEdge) {
        anchor += extent;
        rest &= ~static_cast<uint32_t>(FarEdge);
    }
    if (rest & LessHalfOwn) {
        anchor -= ownSize / 2;
        rest &= ~static_cast<uint32_t>(LessHalfOwn);
    }
    if (rest & LessOwnSize) {
        anchor -= ownSize;
        rest &= ~static_cast<uint32_t>(LessOwnSize);
    }
    int64_t offset = rest;
    // The flag is still part of rest here, so subtracting rest from it leaves minus the low bits:
    // for 4 below zero, 0x100000 - 0x100004 = -4. A plain negative number must not be passed as a
    // coordinate, since its high bits would be read as anchor flags.
    if (rest & NegativeOffset)
        offset = int64_t(NegativeOffset) - int64_t(rest);
    return ClampToInt32(offset + base + anchor);
}

SIZE XCanvas::GetExtent() {
    // Anchors to the canvas's own extent count 0 while it is measured.
    const int32_t cachedWidth = m_extentWidth;
    const int32_t cachedHeight = m_extentHeight;
    // If the old extent still counted, a fill reaching to FarEdge would report that extent again
    // and the canvas could never shrink. Anchors to an element's own size still apply.
    m_extentWidth = m_extentHeight = 0;
    int64_t width = 0;
    int64_t height = 0;
    auto raise = [](int64_t& side, int64_t value) { side = std::max(side, value); };
    XWindowDC screen;

    auto corners = [&](const RECT& rect) {
        // Both sides are tested because the corners may be given in either order. Elements hidden
        // by the state mask count as well, so changing the mask does not change the extent.
        raise(width, Positive(rect.left));
        raise(width, Positive(rect.right));
        raise(height, Positive(rect.top));
        raise(height, Positive(rect.bottom));
    };
    auto rectangle = [&](auto& element) { corners(ResolveRect(*this, element, 0, 0)); };
    Walk(m_fills, rectangle);
    Walk(m_boxes, rectangle);
    Walk(m_frames, rectangle);
    Walk(m_gradients, rectangle);
    Walk(m_lines, [&](XCanvasLine& line) { corners(ResolveLine(*this, line, 0, 0)); });
    Walk(m_images, [&](XCanvasImage& image) {
        XBitmapDC decoded;
        const XBitmapDC& bitmap = ImageBitmap(image, screen.GetDC(), decoded);
        const int32_t w = bitmap.GetWidth();
        const int32_t h = bitmap.GetHeight();
        // The position is raised to 0 before the size is added, so an image always claims at least
        // its full width. One 50 wide, anchored to the far edge less its own size, resolves to -50
        // here and still contributes 50.
        raise(width, Positive(ResolveCoordinate(image.x, true, 0, w)) + w);
        raise(height, Positive(ResolveCoordinate(image.y, false, 0, h)) + h);
    });
    Walk(m_icons, [&](XCanvasIcon& element) {
        XIcon duplicate;
        const XIcon& icon = IconOf(element, duplicate);
        const int32_t w = icon.GetWidth();
        const int32_t h = icon.GetHeight();
        raise(width, Positive(ResolveCoordinate(element.x, true, 0, w)) + w);
        raise(height, Positive(ResolveCoordinate(element.y, false, 0, h)) + h);
    });
    {
        // Colour does not affect the size, so texts that differ only in colour share one font
        // while measuring.
        TextLayout layout(screen.GetDC(), false);
        Walk(m_texts, [&](XCanvasText& element) {
            SIZE size;
            layout.Fit(element, size);
            // Texts claim 4 pixels more in width and 1 more in height than they measure.
            raise(width, Positive(ResolveCoordinate(element.x, true, 0, size.cx)) + 4 + size.cx);
            raise(height, Positive(ResolveCoordinate(element.y, false, 0, size.cy)) + 1 + size.cy);
        });
    }

    width += extraWidth;
    height += extraHeight;
    // The minimum is applied after the extra size: content of 90 with 10 extra and a minimum of
    // 120 gives 120, while content of 115 gives 125.
    width = std::max<int64_t>(width, minWidth);
    height = std::max<int64_t>(height, minHeight);
    // The cached extent is put back because only Paint replaces it. Calling GetExtent alone
    // changes neither the cached extent nor the dirty flag.
    m_extentWidth = cachedWidth;
    m_extentHeight = cachedHeight;
    return SIZE{ClampToInt32(width), ClampToInt32(height)};
}

// ---------------------------------------------------------------------------------------------------------
// Painting

void XCanvas::Paint(HDC dc, int x, int y) {
    if (m_dirty) {
        m_dirty = 0;
        const SIZE extent = GetExtent();
        m_extentWidth = extent.cx;
        m_extentHeight = extent.cy;
    }
    // Order numbers that no element uses paint nothing: only those in use are visited, lowest first.
    std::vector<uint32_t> orders;
    // Given orders may lie far apart, so collecting them avoids counting through every number
    // below m_nextOrder. An element whose order was set directly to m_nextOrder or above is left
    // out.
    auto collect = [&](const auto& elements) {
        for (int i = 0; i < elements.GetCount(); ++i)
            if (elements.At(i)->order < m_nextOrder)
                orders.push_back(elements.At(i)->order);
    };
    collect(m_fills);
    collect(m_boxes);
    collect(m_frames);
    collect(m_gradients);
    collect(m_images);
    collect(m_lines);
    collect(m_icons);
    collect(m_texts);
    std::sort(orders.begin(), orders.end());
    // Duplicates must go because PaintOrder already paints all elements of a number: orders 5, 0,
    // 5, 2 become 0, 2, 5. The list must be sorted first, since unique only drops equal
    // neighbours.
    orders.erase(std::unique(orders.begin(), orders.end()), orders.end());
    for (uint32_t order : orders)
        PaintOrder(dc, x, y, order);
}

void XCanvas::PaintOrder(HDC dc, int x, int y, uint32_t order) {
    // Coordinates resolve against the cached extent, which is not refreshed here. A caller that
    // uses this method directly on a dirty canvas gets positions based on the last Paint.
    if (!dc)
        return;
    auto resolve = [&](const auto& element) { return ResolveRect(*this, element, x, y); };
    // All the state bits of an element must be present in the mask: state 3 is not shown with mask
    // 1, and state 0 passes with any mask.
    auto painted = [&](const auto& element) { return element.order == order && IsShown(element.state); };

    Walk(m_fills, [&](XCanvasFill& fill) {
        if (!painted(fill))
            return;
        const RECT rect = resolve(fill);
        XBrush brush(fill.color);
        // FillRect leaves out the right and bottom edges, so a fill from 0 to 10 covers pixels 0
        // to 9.
        FillRect(dc, &rect, brush.GetHandle());
    });
    Walk(m_boxes, [&](XCanvasBox& box) {
        if (!painted(box))
            return;
        const RECT rect = resolve(box);
        // Rectangle and RoundRect take no brush or pen argument but use the ones selected in dc,
        // so both objects have to live until the shape is drawn.
        XBrush brush(box.fillColor, dc);
        XPen pen(box.outlineColor, dc, 0, PS_SOLID);
        if (box.cornerSize)
            RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, box.cornerSize, box.cornerSize);
        else
            Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
    });
    Walk(m_gradients, [&](XCanvasGradient& gradient) {
        if (!painted(gradient))
            return;
        const RECT rect = resolve(gradient);
        const int32_t w = rect.right - rect.left;
        const int32_t h = rect.bottom - rect.top;
        // Only the size is compared. After changing a corner colour of an existing element, its
        // cacheWidth or cacheHeight must be reset too, or the old picture is copied again.
        if (w != gradient.cacheWidth || h != gradient.cacheHeight) {
            gradient.cacheWidth = w;
            gradient.cacheHeight = h;
            gradient.cache.CreateBlank(nullptr, w, h, true);
            // The rectangle starts at 0 because the cache has its own origin. DrawGradient
            // includes the right and bottom coordinates, so column w and row h fall just outside
            // the bitmap and are clipped.
            const RECT all = {0, 0, w, h};
            DrawGradient(gradient.cache, gradient.topLeft, gradient.topRight, gradient.bottomLeft,
                         gradient.bottomRight, &all);
        }
        gradient.cache.Draw(dc, rect.left, rect.top, -1, -1, 0, 0, SRCCOPY);
        if (gradient.discardCache) {
            gradient.cache.Release();
            // Resetting the size makes the comparison above fail at the next paint, so the
            // released cache is rendered again.
            gradient.cacheWidth = gradient.cacheHeight = 0;
        }
    });
    Walk(m_frames, [&](XCanvasFrame& frame) {
        if (!painted(frame))
            return;
        const RECT rect = resolve(frame);
        if (frame.focusStyle) {
            // DrawFocusRect inverts with XOR, so painting the same rectangle a second time over
            // the first removes it. The colour is not used in this style.
            DrawFocusRect(dc, &rect);
        } else {
            XBrush brush(frame.color);
            FrameRect(dc, &rect, brush.GetHandle());
        }
    });
    Walk(m_lines, [&](XCanvasLine& line) {
        if (!painted(line))
            return;
        const RECT ends = ResolveLine(*this, line, x, y);
        XPen pen(line.color, dc, line.penWidth, PS_SOLID);
        MoveToEx(dc, ends.left, ends.top, nullptr);
        // LineTo does not draw the end point itself, so a line from 0 to 10 covers pixels 0 to 9.
        LineTo(dc, ends.right, ends.bottom);
    });
    Walk(m_images, [&](XCanvasImage& image) {
        if (!painted(image))
            return;
        XBitmapDC decoded;
        const XBitmapDC& bitmap = ImageBitmap(image, dc, decoded);
        // The size is known only once the picture is decoded, and the position may depend on it,
        // so the coordinates are resolved last.
        const int32_t w = bitmap.GetWidth();
        const int32_t h = bitmap.GetHeight();
        bitmap.Draw(dc, ResolveCoordinate(image.x, true, x, w), ResolveCoordinate(image.y, false, y, h), -1, -1, 0,
                    0, image.rop ? image.rop : SRCCOPY);
    });
    Walk(m_icons, [&](XCanvasIcon& element) {
        if (!painted(element))
            return;
        XIcon duplicate;
        const XIcon& icon = IconOf(element, duplicate);
        icon.Draw(dc, ResolveCoordinate(element.x, true, x, icon.GetWidth()),
                  ResolveCoordinate(element.y, false, y, icon.GetHeight()));
    });
    // A new layout is made for each order number, so a font is shared only between texts of the
    // same order; texts with automatic numbers each make their own.
    TextLayout layout(dc, true);
    Walk(m_texts, [&](XCanvasText& element) {
        if (!painted(element))
            return;
        SIZE size;
        const XString text = layout.Fit(element, size);
        layout.Font().PaintText(dc, ResolveCoordinate(element.x, true, x, size.cx),
                                ResolveCoordinate(element.y, false, y, size.cy), text, nullptr, true);
    });
}

// ---------------------------------------------------------------------------------------------------------
// Gradients and text fitting

void XCanvas::DrawGradient(XBitmapDC& holder, COLORREF topLeft, COLORREF topRight, COLORREF bottomLeft,
                           COLORREF bottomRight, const RECT* rect) {
    HDC dc = holder.GetDC();
    if (!dc)
        return;
    const RECT area = rect ? *rect : RECT{0, 0, holder.GetWidth(), holder.GetHeight()};
    XPen pen;
    COLORREF penColor = 0;
    auto usePen = [&](COLORREF color) {
        // The handle is tested as well because penColor starts at 0, and a first line in black
        // would otherwise get no pen. Neighbouring lines of equal colour then share one pen.
        if (pen.GetHandle() && penColor == color)
            return;
        pen.Create(color, dc, 0, PS_SOLID);
        penColor = color;
    };

    if (topLeft == bottomLeft && topRight == bottomRight) {
        // No change from top to bottom: one vertical line per column.
        const int span = std::max<int>(area.right - area.left, 1);
        for (int x = area.left; x <= area.right; ++x) {
            usePen(Mix(topLeft, topRight, x - area.left, span));
            MoveToEx(dc, x, area.top, nullptr);
            // The end point is left out by LineTo, hence the + 1 to reach the bottom row.
            LineTo(dc, x, area.bottom + 1);
        }
        return;
    }
    const int span = std::max<int>(area.bottom - area.top, 1);
    // The colours at both ends of each row are mixed first, and the row is then filled between
    // them. With a red of 0 at the top left, 200 at the bottom left and a span of 100, row 25
    // starts at red 50.
    for (int y = area.top; y <= area.bottom; ++y) {
        const COLORREF left = Mix(topLeft, bottomLeft, y - area.top, span);
        const COLORREF right = Mix(topRight, bottomRight, y - area.top, span);
        if (left == right) {
            usePen(left);
            MoveToEx(dc, area.left, y, nullptr);
            LineTo(dc, area.right + 1, y);
            continue;
        }
        // GradientFill leaves out the right and bottom edges, so the + 1 on each makes a strip one
        // pixel high that includes the right column. Its channels are 16 bits wide, so the 8-bit
        // values go into the high byte: 0xFF becomes 0xFF00.
        TRIVERTEX vertices[2] = {
            {area.left, y, static_cast<COLOR16>(GetRValue(left) << 8), static_cast<COLOR16>(GetGValue(left) << 8),
             static_cast<COLOR16>(GetBValue(left) << 8), 0},
            {area.right + 1, y + 1, static_cast<COLOR16>(GetRValue(right) << 8),
             static_cast<COLOR16>(GetGValue(right) << 8), static_cast<COLOR16>(GetBValue(right) << 8), 0},
        };
        // The two numbers are indices into vertices: the upper left corner, then the lower right.
        GRADIENT_RECT mesh = {0, 1};
        GradientFill(dc, vertices, 2, &mesh, 1, GRADIENT_FILL_RECT_H);
    }
}

bool XCanvas::FitTextToWidth(XFont& font, int maxWidth, XString& text) {
    // If the last unit kept would be the first half of a surrogate pair, one unit less is kept.
    // This cut alone adds no ellipsis and does not make the result true.
    if (text.GetCharCount() > kLongestText)
        text.SetLength(IsHighSurrogate(text.GetBuffer()[kLongestText - 1]) ? kLongestText - 1 : kLongestText);
    if (text.IsEmpty())
        return false;
    // The limit is exclusive: a text exactly maxWidth wide is shortened.
    if (font.GetTextWidth(text.GetBuffer()) < maxWidth)
        return false;
    // The lengths the text may be cut to: whole characters, at least one removed.
    const wchar_t* units = text.GetBuffer();
    const int count = text.GetCharCount();
    std::vector<int> cuts;
    cuts.reserve(count);
    // In a text of four units whose second and third form a pair, length 2 is skipped and the cuts
    // are 1 and 3. A single unit yields no cuts at all.
    for (int length = 1; length < count; ++length)
        if (!(IsHighSurrogate(units[length - 1]) && IsLowSurrogate(units[length])))
            cuts.push_back(length);
    auto fits = [&](int length) {
        XString candidate = text.Left(length);
        candidate += kEllipsis;
        return font.GetTextWidth(candidate.GetBuffer()) < maxWidth;
    };
    // Widths grow with the text: the longest cut that fits is found by halving.
    int low = -1;  // fits (the empty text)
    int high = static_cast<int>(cuts.size());  // does not fit
    // The cut at low fits and the one at high does not, and middle lies strictly between them, so
    // it is a valid index. With three cuts of which the first two fit, middle is 1, then 2, and
    // the search ends with low at 1.
    while (high - low > 1) {
        const int middle = low + (high - low) / 2;
        if (fits(cuts[middle]))
            low = middle;
        else
            high = middle;
    }
    // Not even the shortest cut fits with the ellipsis, or there was none to try. The text is
    // emptied rather than replaced by a bare ellipsis.
    if (low < 0) {
        text.Empty();
        return true;
    }
    text = text.Left(cuts[low]);
    text += kEllipsis;
    return true;
}

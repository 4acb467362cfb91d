/*
 * Builds pictures in memory from a function that gives each pixel: BMP and GIF files byte by byte,
 * JPEG and PNG files through WIC, and a bitmap in the screen's format. The BMP and GIF writers
 * append to one buffer, so the order of their calls is the file's layout. EncodeJpeg and EncodePng
 * share Encode, which returns no bytes when a step fails. Halves supplies a two-colour pixel
 * function, and NearColor compares colours within a tolerance.
 */
#include "tests/common/testpictures.h"

#include <initguid.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Low byte first, as BMP and GIF want it: 0x1234 is stored as 34 12. Higher bits are dropped.
void Put16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(Bytes& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void PutBmpHeaders(Bytes& out, int width, int height, int bitsPerPixel, uint32_t tableBytes, uint32_t imageBytes) {
    // The pixels start after the 14-byte file header, the 40-byte info header and the colour
    // table: at 54 without a table, at 62 with one of 8 bytes.
    const uint32_t offset = 14 + 40 + tableBytes;
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + imageBytes);
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(width));
    // A positive height means that the rows are stored from the bottom up.
    Put32(out, static_cast<uint32_t>(height));
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(bitsPerPixel));
    Put32(out, BI_RGB);
    Put32(out, imageBytes);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
}

// LZW codes of 3 bits, packed least significant bit first into sub-blocks: a clear code before every two
// pixels keeps the code size from growing.
Bytes GifImageData(int width, int height, const std::function<int(int, int)>& pixel) {
    // With 2-bit pixels the codes 0 to 3 are colours, so clear and end take the next two values.
    const int clear = 4;
    const int end = 5;
    Bytes codes;
    uint32_t bits = 0;
    int count = 0;
    auto emit = [&](int code) {
        // New codes go in above the bits still waiting. Codes 4, 1, 2 make 4 + (1 << 3) + (2 << 6)
        // = 0x8C, which leaves as one byte with one bit staying behind.
        bits |= static_cast<uint32_t>(code) << count;
        count += 3;
        while (count >= 8) {
            codes.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    int n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // After a clear, the second pixel makes the decoder add only entry 6, so the table
            // never fills the 3-bit range.
            if (n++ % 2 == 0)
                emit(clear);
            // The mask keeps a pixel from turning into the clear or end code.
            emit(pixel(x, y) & 3);
        }
    emit(end);
    // The last bits go out in a byte filled up with zeros.
    if (count > 0)
        codes.push_back(static_cast<uint8_t>(bits));
    Bytes out;
    out.push_back(2);  // minimum code size
    // A sub-block's length is a single byte, so 600 bytes are split into 255, 255 and 90.
    for (size_t at = 0; at < codes.size(); at += 255) {
        const size_t chunk = std::min<size_t>(255, codes.size() - at);
        out.push_back(static_cast<uint8_t>(chunk));
        out.insert(out.end(), codes.begin() + at, codes.begin() + at + chunk);
    }
    // A sub-block of length 0 ends the image data.
    out.push_back(0);
    return out;
}

// Holds one COM reference and releases it at the end of the scope. p is open so that its address
// can be passed to calls that return an interface.
template <class T> class Com {
public:
    ~Com() {
        if (p)
            p->Release();
    }
    T* p = nullptr;
};

Bytes Encode(REFGUID container, int width, int height, const PixelColor& pixel) {
    // This fails if the thread already runs in another COM mode; only a successful call, S_FALSE
    // included, is paired with CoUninitialize below.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Bytes result;
    {
        // These live in an inner block so that they are released before CoUninitialize.
        Com<IWICImagingFactory> factory;
        Com<IStream> stream;
        Com<IWICBitmapEncoder> encoder;
        Com<IWICBitmapFrameEncode> frame;
        Com<IPropertyBag2> options;
        // Rows lie without padding, width * 3 bytes each, which is the stride given to
        // WritePixels.
        std::vector<uint8_t> rows(static_cast<size_t>(width) * 3 * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const COLORREF c = pixel(x, y);
                uint8_t* p = &rows[(static_cast<size_t>(y) * width + x) * 3];
                p[0] = GetBValue(c);
                p[1] = GetGValue(c);
                p[2] = GetRValue(c);
            }
        WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
        // The && chain stops at the first failure, so no step uses an interface that an earlier
        // one did not deliver.
        bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IWICImagingFactory, reinterpret_cast<void**>(&factory.p))) &&
                  SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream.p)) &&
                  SUCCEEDED(factory.p->CreateEncoder(container, nullptr, &encoder.p)) &&
                  SUCCEEDED(encoder.p->Initialize(stream.p, WICBitmapEncoderNoCache)) &&
                  SUCCEEDED(encoder.p->CreateNewFrame(&frame.p, &options.p));
        // Options count only if they are written before the frame's Initialize takes them; 1.0 is
        // the best JPEG quality.
        if (ok && options.p && IsEqualGUID(container, GUID_ContainerFormatJpeg)) {
            PROPBAG2 option = {};
            wchar_t name[] = L"ImageQuality";
            option.pstrName = name;
            VARIANT value;
            VariantInit(&value);
            value.vt = VT_R4;
            value.fltVal = 1.0f;
            options.p->Write(1, &option, &value);
        }
        // SetPixelFormat may put another format in place of the one asked for. The rows are in BGR
        // order, so any other answer counts as failure.
        ok = ok && SUCCEEDED(frame.p->Initialize(options.p)) &&
             SUCCEEDED(frame.p->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) &&
             SUCCEEDED(frame.p->SetPixelFormat(&format)) && IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) &&
             SUCCEEDED(frame.p->WritePixels(static_cast<UINT>(height), static_cast<UINT>(width) * 3,
                                            static_cast<UINT>(rows.size()), rows.data())) &&
             SUCCEEDED(frame.p->Commit()) && SUCCEEDED(encoder.p->Commit());
        HGLOBAL memory = nullptr;
        STATSTG stat = {};
        // The size comes from Stat because the memory block can be larger than what was written.
        // The stream owns the block (TRUE at its creation), so it is not freed here.
        if (ok && SUCCEEDED(GetHGlobalFromStream(stream.p, &memory)) && SUCCEEDED(stream.p->Stat(&stat, STATFLAG_NONAME))) {
            const void* data = GlobalLock(memory);
            if (data) {
                const uint8_t* bytes = static_cast<const uint8_t*>(data);
                result.assign(bytes, bytes + stat.cbSize.QuadPart);
                GlobalUnlock(memory);
            }
        }
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return result;
}

}  // namespace

Bytes MakeBmp(int width, int height, int bitsPerPixel, const PixelColor& pixel) {
    const int bytesPerPixel = bitsPerPixel / 8;
    // Rows are rounded up to 4 bytes: 3 pixels of 24 bits take 9 bytes and are stored in 12.
    const uint32_t stride = static_cast<uint32_t>((width * bytesPerPixel + 3) / 4 * 4);
    Bytes out;
    PutBmpHeaders(out, width, height, bitsPerPixel, 0, stride * height);
    for (int y = height - 1; y >= 0; --y) {
        const size_t start = out.size();
        for (int x = 0; x < width; ++x) {
            const COLORREF c = pixel(x, y);
            out.push_back(GetBValue(c));
            out.push_back(GetGValue(c));
            out.push_back(GetRValue(c));
            if (bytesPerPixel == 4)
                out.push_back(0);
        }
        out.resize(start + stride, 0);
    }
    return out;
}

// The headers announce all rows but only one follows. For 40 x 10 the stride is 8, so the file
// claims 62 + 80 = 142 bytes and has 70.
Bytes MakeCutBmp(int width, int height) {
    const uint32_t stride = static_cast<uint32_t>((width + 31) / 32 * 4);
    Bytes out;
    PutBmpHeaders(out, width, height, 1, 8, stride * static_cast<uint32_t>(height));
    Put32(out, 0x000000);
    Put32(out, 0xFFFFFF);
    out.resize(out.size() + stride, 0);
    return out;
}

Bytes MakeGif(int width, int height, const std::vector<COLORREF>& palette, const std::function<int(int, int)>& pixel,
              int transparentIndex) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(out, static_cast<uint32_t>(width));
    Put16(out, static_cast<uint32_t>(height));
    out.push_back(0x81);  // a global table of 4 colours
    out.push_back(0);
    out.push_back(0);
    // The table has exactly 4 entries: missing colours become black, further ones are ignored.
    for (size_t i = 0; i < 4; ++i) {
        const COLORREF c = i < palette.size() ? palette[i] : 0;
        out.push_back(GetRValue(c));
        out.push_back(GetGValue(c));
        out.push_back(GetBValue(c));
    }
    if (transparentIndex >= 0) {
        // This block applies to the image that follows, so it has to come before the image
        // descriptor.
        const uint8_t control[] = {0x21, 0xF9, 4, 1, 0, 0, static_cast<uint8_t>(transparentIndex), 0};
        out.insert(out.end(), control, control + sizeof control);
    }
    out.push_back(0x2C);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(width));
    Put16(out, static_cast<uint32_t>(height));
    out.push_back(0);
    const Bytes data = GifImageData(width, height, pixel);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(0x3B);
    return out;
}

Bytes EncodeJpeg(int width, int height, const PixelColor& pixel) {
    return Encode(GUID_ContainerFormatJpeg, width, height, pixel);
}

Bytes EncodePng(int width, int height, const PixelColor& pixel) {
    return Encode(GUID_ContainerFormatPng, width, height, pixel);
}

HBITMAP MakeScreenBitmap(int width, int height, const PixelColor& pixel) {
    std::vector<uint32_t> rows(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const COLORREF c = pixel(x, y);
            // COLORREF keeps red in the low byte, a 32-bit DIB keeps blue there: RGB(1, 2, 3) is
            // 0x030201 and becomes 0x010203.
            rows[static_cast<size_t>(y) * width + x] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
        }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // Negative for rows from the top down, the order in which rows was filled.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    if (bitmap)
        SetDIBits(screen, bitmap, 0, static_cast<UINT>(height), rows.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // Null when the bitmap could not be created; otherwise the caller has to delete it.
    return bitmap;
}

PixelColor Halves(COLORREF left, COLORREF right, int width) {
    // Captured by value, so the function outlives this call. An odd width gives the right side the
    // extra column: of 5, columns 0 and 1 are left.
    return [=](int x, int) { return x < width / 2 ? left : right; };
}

bool NearColor(COLORREF a, COLORREF b, int tolerance) {
    // Each channel is checked by itself, and a difference equal to the tolerance still passes.
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

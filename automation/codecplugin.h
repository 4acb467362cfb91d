// The exports of encoder, decoder and DSP plug-ins, as the codec host looks them up by name.
// Texts are UTF-16; instances are 64-bit handles where 0 means failure. Every export that
// reports a result returns int (non-zero = success).
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

class XLog;  // the log target: three handles (error, info, main); see xtoolkit/xlog.h

typedef uint64_t ZoInstance;

// The record of the Get exports: the caller zeroes all 56 bytes.
struct ZoCodecRecord {
    uint32_t number;  // decoders: entry number asked for (0, 1, 2, ...)
    uint32_t reserved0;
    uint64_t reserved8;
    uint64_t reserved16;
    const wchar_t* text;         // offset 24: the answer (decoders: the extension with its dot)
    const wchar_t* description;  // offset 32: decoders: the format's description
    uint64_t value;              // offset 40: a plug-in's numeric answer, when it has one
    uint64_t reserved48;
};
static_assert(sizeof(ZoCodecRecord) == 56, "the record is 56 bytes");
static_assert(offsetof(ZoCodecRecord, text) == 24, "answer text at offset 24");
static_assert(offsetof(ZoCodecRecord, description) == 32, "description at offset 32");

// PCM layout handed to ENC_BeginConversion.
struct ZoAudioFormat {
    uint32_t sampleRate;
    uint16_t channels;
    uint16_t bitsPerSample;
};

// Names of the Get requests.
#define ZO_GET_EXTENSION L"Extension"
#define ZO_GET_DECODES L"Decodes"
#define ZO_GET_STREAMING_DECODES L"StreamingDecodes"

// Encoder exports.
typedef ZoInstance (*ZoEncCreateFn)(const XLog* log);
typedef void (*ZoEncDestroyFn)(ZoInstance instance);
typedef int (*ZoEncGetFn)(ZoInstance instance, const wchar_t* name, ZoCodecRecord* record);
typedef int (*ZoEncSetFn)(ZoInstance instance, const wchar_t* name, ZoCodecRecord* record);
typedef int (*ZoEncShowConfigBitFn)(ZoInstance instance, HWND parent, int x, int y, const wchar_t* settings);
// The panel's current settings (null = empty), valid until the next call into the plug-in.
typedef const wchar_t* (*ZoEncRemoveConfigBitFn)(ZoInstance instance, HWND parent);
typedef int (*ZoEncBeginConversionFn)(ZoInstance instance, const wchar_t* outputPath, const ZoAudioFormat* format,
                                      const wchar_t* settings);
typedef int (*ZoEncEndConversionFn)(ZoInstance instance);
typedef int (*ZoEncEncodeBlockFn)(ZoInstance instance, const void* samples, uint32_t bytes);

// Decoder exports.
typedef ZoInstance (*ZoDecCreateFn)(void* parameter);
typedef void (*ZoDecDestroyFn)(ZoInstance instance);
typedef int (*ZoDecGetFn)(ZoInstance instance, const wchar_t* name, ZoCodecRecord* record);
typedef int (*ZoDecSetFn)(ZoInstance instance, const wchar_t* name, ZoCodecRecord* record);
typedef int (*ZoDecOpenFn)(ZoInstance instance, const wchar_t* path);
typedef int (*ZoDecCloseFn)(ZoInstance instance);
// Bytes written to the buffer; 0 at the end or on failure.
typedef int (*ZoDecDecodeBlockFn)(ZoInstance instance, void* buffer, uint32_t bytes);
typedef int (*ZoDecSetPositionFn)(ZoInstance instance, uint64_t milliseconds);
typedef int (*ZoDecDeleteATagFn)(ZoInstance instance, const wchar_t* name);

// DSP exports the host uses.
typedef ZoInstance (*ZoDspCreateFn)(const XLog* log);
typedef void (*ZoDspDestroyFn)(ZoInstance instance);

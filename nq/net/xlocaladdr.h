// This machine's active IPv4 interface addresses as dotted-quad texts, and conversions between four
// octets and dotted-quad text, in the toolkit's style.
#pragma once

#include <cstdint>

#include "xtoolkit/xlists.h"
#include "xtoolkit/xstring.h"

// The addresses of the interfaces that are up (loopback and point-to-point ones too), in the system's
// order; empty when the system cannot be asked or has more than 32 interfaces.
XStringList GetLocalIPv4Addresses();
// Appends the dotted quad of an address in host order (most significant octet first), item data 0.
void AddIPv4Text(XStringList& list, uint32_t address);
// "10.0.0.1": the four numbers in decimal joined by dots.
XString FormatDottedQuad(int a, int b, int c, int d);
// The four numbers of "a.b.c.d", each as ToInt64 reads it (no range check); all four stay 0 unless the
// text splits into exactly four parts.
void ParseDottedQuad(const wchar_t* text, int& a, int& b, int& c, int& d);

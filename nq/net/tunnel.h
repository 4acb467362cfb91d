// The CONNECT tunnel through an HTTP proxy: Nq::netStreamSecure::openTunnel (declared with the stream in
// nq/net/netstream.h, built here) and the header lookup of the proxy's reply.
#pragma once

#include "nq/text.h"

namespace Nq {

// The value of every line that begins with name and ':' (ASCII case ignored): the text after the colon,
// the blanks right after it skipped; in line order.
stringList headerValues(const stringList& lines, const char* name);

} // namespace Nq

// Native stand-in for nq/file_win32.h: the fuzz target reads memory only, so no path ever opens.
#pragma once

#include <memory>
#include <string>

#include "nq/errors.h"
#include "nq/streams.h"

namespace Nq {

inline std::shared_ptr<fileIn> openFileOrUrl(const std::string&)
{
    throwDefault<file_not_found>();
}

} // namespace Nq

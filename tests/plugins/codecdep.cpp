// A dependency of a test plug-in, found only in the plug-in's own folder.
#include <windows.h>

extern "C" __declspec(dllexport) int CodecDepValue()
{
    return 42;
}

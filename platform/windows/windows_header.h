// windows.h with the lines that must come before it, for every Windows
// source and test: no min and max macros (they break std::min and
// std::numeric_limits<T>::max), and the lean set of headers.
#ifndef RECOLOR_PLATFORM_WINDOWS_WINDOWS_HEADER_H_
#define RECOLOR_PLATFORM_WINDOWS_WINDOWS_HEADER_H_

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#endif  // RECOLOR_PLATFORM_WINDOWS_WINDOWS_HEADER_H_

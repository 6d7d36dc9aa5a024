// The two callbacks the player front registers with the library: all the front needs
// to know of the library's types, so that it does not see the instance record.
#pragma once

#include <cstdint>

// The front's exit callback: code 1, 2, 4 and 5 carry the address of a URL text held by
// the instance, code 3 carries 0. The argument is pointer-sized.
typedef int (*CloudExitCallback)(int code, uintptr_t argument);
// The front's statistics callback: the delay figures of one timing record.
typedef int (*CloudStatisticalDataCallback)(void* channel, unsigned encode, unsigned send, unsigned net, unsigned band,
                                            unsigned frames, char* text);

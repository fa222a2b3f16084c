#include "res/SpindrelImage.h"

// The stripped stub is assembled into read-only data at build time, so the programs need no
// file beside them to export a self-extractor.
asm(".section .rodata.keldor_spindrel,\"a\"\n"
    ".balign 16\n"
    "keldor_spindrel_begin:\n"
    ".incbin \"" KELDOR_SPINDREL_STUB "\"\n"
    "keldor_spindrel_end:\n"
    ".previous\n"
    ".section .data.rel.ro.keldor_spindrel,\"aw\"\n"
    ".balign 8\n"
    ".global keldor_spindrel_bounds\n"
    "keldor_spindrel_bounds:\n"
    ".quad keldor_spindrel_begin\n"
    ".quad keldor_spindrel_end\n"
    ".previous\n");

extern "C" const char* const keldor_spindrel_bounds[2];

std::string_view SpindrelImage()
{
    return std::string_view(keldor_spindrel_bounds[0],
                            static_cast<std::size_t>(keldor_spindrel_bounds[1] - keldor_spindrel_bounds[0]));
}

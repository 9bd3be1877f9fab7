/*
 * Hands each libFuzzer input to IniCipher, whose result it returns.
 */
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return tarnwick::fuzz::IniCipher(data, size);
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::fuzz {

// One fuzz target: the body of LLVMFuzzerTestOneInput, shared by the libFuzzer mains and by the
// test that replays the kept inputs in the normal build. A broken property prints what broke and
// aborts, so libFuzzer keeps the input and the replay test fails.
struct Target {
    const char* name; // folder name under fuzz/corpus and fuzz/regressions
    int (*run)(const std::uint8_t* data, std::size_t size);
};

// Link bytes through the line framer (whole and in two pieces) into the dispatcher, with the rider
// and shop lists over a recording page as handlers.
int LinkLines(const std::uint8_t* data, std::size_t size);
// GetToken, SplitFields, CleanField, SanitizeNumber and ToInt64.
int TextHelpers(const std::uint8_t* data, std::size_t size);
// The JSON answer of the sign-in service.
int SignInAnswer(const std::uint8_t* data, std::size_t size);
// The settings file as the data module loads it at start and saves it at exit.
int SettingsFile(const std::uint8_t* data, std::size_t size);
// The update descriptor parser, version comparison and the Ed25519 signature check.
int UpdateDescriptor(const std::uint8_t* data, std::size_t size);
// The ini file reader and writer with the remembered-account cipher.
int IniCipher(const std::uint8_t* data, std::size_t size);
// Map page statements built from arbitrary values must parse back to the same values.
int ScriptStatement(const std::uint8_t* data, std::size_t size);

std::span<const Target> allTargets();

} // namespace tarnwick::fuzz

#pragma once

#include <cstdint>

// String ids of the engine's error reports (the recovery reports 102 and 118 are the data
// files' own, see DataFile.h).
inline constexpr uint32_t kIdsListenSocketCreated = 103;
inline constexpr uint32_t kIdsListening = 104;
inline constexpr uint32_t kIdsCannotListen = 105;
inline constexpr uint32_t kIdsCannotCreateListenSocket = 106;
inline constexpr uint32_t kIdsCannotAccept = 107;
inline constexpr uint32_t kIdsCannotCreateServerSocket = 108;
inline constexpr uint32_t kIdsCannotConnectServerSocket = 109;

// Registers the engine's texts in the process's string table.
void RegisterEngineStrings();

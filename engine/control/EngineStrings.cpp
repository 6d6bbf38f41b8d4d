/*
 * Supplies the message texts for the engine's listen, accept and server-socket reports, and puts
 * them into the process's string table together with the data files' own texts.
 */
#include "engine/control/EngineStrings.h"

#include "engine/control/shared/DataFile.h"
#include "platform/core/StringTable.h"

namespace {

// In the server-socket texts the host fills %s first, then the port fills %d.
constexpr tz::StringEntry kEngineStrings[] = {
    {kIdsListenSocketCreated, "Listen socket created on port %d."},
    {kIdsListening, "Listening on port %d."},
    {kIdsCannotListen, "Unable to listen on port %d."},
    {kIdsCannotCreateListenSocket, "Unable to create listen socket on port %d."},
    {kIdsCannotAccept, "Unable to accept socket connection from client."},
    {kIdsCannotCreateServerSocket, "Unable to create server socket to %s, port %d."},
    {kIdsCannotConnectServerSocket, "Unable to connect server socket to %s, port %d."},
};

}  // namespace

void RegisterEngineStrings() {
  tz::RegisterStrings(kDataFileStrings);
  tz::RegisterStrings(kEngineStrings);
}

/*
 * Pairs the engine's numeric string ids with their English texts and hands the whole set to the
 * platform string table in one call. Code that shows or reports a text then needs only its id, and
 * fills in the placeholders itself where the text has some. Most ids come from the constants in
 * the header; the fetch outcomes, the HTTP status texts and one socket message stand here as bare
 * numbers. An id must be registered before the first lookup that relies on it, so Register belongs
 * ahead of the code that reports or displays these texts.
 */
#include "engine/seams/EngineStrings.h"

#include "platform/core/StringTable.h"

namespace engine_strings {

// Holds no state beyond the constant array: a repeated call hands over the same array with the
// same ids and texts, so a second caller changes nothing in what is offered.
void Register() {
  // Static, so the entries outlive the call and a pointer kept to them stays valid. The
  // placeholders are a contract with whoever formats the text: 108 takes a string and then an
  // integer, and swapping or retyping them here without changing the caller makes printf-style
  // formatting read the wrong argument. Ids from 1201 to 1503 are an HTTP status plus 1000, so
  // status 404 is found at 1404, clear of the lower ids. In the menu texts the ampersand marks the
  // shortcut letter, h in "S&hut Down". The rows are not in id order (118 follows 1503), so
  // nothing may search this array as if it were sorted.
  static const tz::StringEntry kEntries[] = {
      {kSocketsInitFailed, "Windows sockets initialization failed."},
      {kBadArchiveRenamed, "Bad archive renamed from \"%s\" to \"%s\"."},
      {kListenSocketCreated, "Listen socket created on port %d."},
      {kListeningOnPort, "Listening on port %d."},
      {kUnableToListen, "Unable to listen on port %d."},
      {kUnableToCreateListenSocket, "Unable to create listen socket on port %d."},
      {kUnableToAccept, "Unable to accept socket connection from client."},
      // A proxy listening socket that does not listen (its message box and the managers').
      {146,
       "Unable to open listen socket on %s port %d.\n\nAnother copy of Corvantile may be running\nor the "
       "port number may already be in use.\n\nPlease close any running copy of Corvantile\nor try a "
       "different port number."},
      {kUnableToCreateServerSocket, "Unable to create server socket to %s, port %d."},
      {kUnableToConnectServerSocket, "Unable to connect server socket to %s, port %d."},
      {kAppTitle, "Corvantile"},
      // Outcomes of the engine's own fetches, for their scheduler items.
      {110, "Unknown Error"},
      {211, "Moved permanently to \"%s\"."},
      {212, "Moved temporarily to \"%s\"."},
      {213, "Started Sievemark download of \"%s\"."},
      {214, "Error creating Sievemark file \"%s\"."},
      {215, "Received scheduled information from server."},
      {216, "Received server error %d."},
      {217, "Sent request to server \"%s\"."},
      {218, "Unable to send request to server \"%s\"."},
      {219, "Socket connect error %d."},
      {220, "Sievemark file \"%s\" successfully downloaded."},
      {221, "Sievemark restarted with downloaded control lists."},
      {222, "Unable to restart Sievemark."},
      {223, "Unable to download Sievemark file \"%s\"."},
      {224, "Restarting Sievemark download of %s."},
      {225, "Unable to create scheduler socket, error: %d"},
      {226, "Unable to connect scheduler socket, error: %d"},
      {227, "File \"%s\" has not been modified since the last download."},
      {228, "The requested file has not been modified."},
      {1201, "Created"},
      {1202, "Accepted"},
      {1204, "No Content"},
      {1301, "Moved Permanently"},
      {1302, "Moved Temporarily"},
      {1400, "Bad Request"},
      {1401, "Unauthorized"},
      {1403, "Forbidden"},
      {1404, "Not Found"},
      {1500, "Internal Server Error"},
      {1501, "Not Implemented"},
      {1502, "Bad Gateway"},
      {1503, "Service Unavailable"},
      {kUsingBackupArchive, "Using backup archive for \"%s\" renamed from \"%s\""},
      {kLoadingSievemarkLibrary, "Loading Sievemark DLL"},
      {kInitializingSievemark, "Initializing Sievemark"},
      {kLoadingSievemarkLists, "Loading Sievemark Control Lists"},
      {kSievemarkNotUsed, "Sievemark not being used"},
      {kSievemarkInUse, "Sievemark is in use"},
      {kSievemarkListsMissing, "No Sievemark control lists are installed: sites are not checked by category"},
      {kInitProxySettings, "Initializing Proxy Settings"},
      {kMenuProperties, "&Properties..."},
      {kMenuShutDown, "S&hut Down Corvantile"},
      {kTipInitializing, "Corvantile is initializing"},
      {kTipState, "Corvantile Pro Network (%s users) is %s"},
      {kStateRunning, "running"},
      {kStateNotListening, "not listening"},
      {kStateShuttingDown, "shutting down"},
      {kUsersUnlimited, "unlimited"},
      {kDialerInitialized, "Dialer Initialized"},
      {kAcceptingConnections, "Accepting Connections"},
      {kVersionLine, "Version %s"},
      {kInitFilterSites, "Initializing Filter Sites"},
      {kInitAdSites, "Initializing Ad Sites"},
      {kMenuFiltering, "&Filtering"},
      {kMenuCancelPrefetch, "Cancel P&refetch Requests"},
      {kMenuCancelScheduled, "Cancel &Scheduled Requests"},
      {kLoading, "Loading"},
      {kInitDnsCache, "Initializing DNS Cache"},
      {kInitClientList, "Initializing Client Connection List"},
      {kInitPrefetchFilters, "Initializing Prefetch Filters"},
      {kInitAlwaysCheckFilters, "Initializing Always Check Filters"},
      {kInitIpMasks, "Initializing IP Masks"},
      {kInitSites, "Initializing Sites"},
      {kInitHttpCache, "Initializing HTTP Cache"},
      {kInitRequestList, "Initializing HTTP Request List"},
      {kOpeningListenSocket, "Opening Listen Socket"},
      {kOpeningConfigSocket, "Opening Configuration Listen Socket"},
      {kInitPrefetchThreads, "Initializing HTTP Prefetch Threads"},
      {kStartingSievemarkLoader, "Starting Sievemark Load Thread"},
      {kInitDialer, "Initializing Dialer"},
      {kInitScheduler, "Initializing Scheduler"},
      {kSievemarkListExpired,
       "WARNING:  Your Sievemark control list has expired.\n\nCategory filtering is off until newer "
       "lists are loaded.\nTo stop this warning, delete the expired lists (ugcontrol and\nugcntldr) "
       "from Corvantile's data folder or download new ones."},
      {kMenuSievemark, "S&ievemark"},
      {kInvalidLogin,
       "Invalid login.  Either your User ID or Password\nor both are incorrect.\n\nPlease re-enter your User "
       "ID "
       "and Password."},
      {kFindingIdentity, "Finding Computer Identity"},
      // The list download page follows the two line breaks.
      {kSievemarkListsOld,
       "WARNING:  Your Sievemark control lists are old\nand nearing expiration.  You should download "
       "the\nnewest "
       "Sievemark control lists from:\n\n%s"},
      {kMenuPrefetch, "Pre&fetch"},
      {kOpeningLinkwatchSocket, "Opening Linkwatch Socket"},
      {kInitSnmp, "Initializing SNMP"},
  };
  // The array takes its length from its initializer and is passed whole, so a new row needs no
  // count or other change here. A constant added to the header without a row above still compiles,
  // but its id is then missing from what this call registers.
  tz::RegisterStrings(kEntries);
}

}  // namespace engine_strings

#pragma once

#include <string>

// Removing the suite ends the connection sharing that its plug-in turned on: the plug-in's
// nft table goes and forwarding is put back as it was before sharing began. The plug-in is
// the one beside the host in `programFolder`; without it the host never offered sharing and
// there is nothing to take back. Once sharing is off, its stored setting says so, so that an
// engine of the suite installed again does not turn it on at its start. Returns the host's
// exit code: 0 when nothing of sharing is left, 1 (with the reason on standard error) when
// the plug-in could not take it back (the setting then stays as it was) or the setting could
// not be stored.
int RemoveConnectionSharing(const std::string& programFolder);

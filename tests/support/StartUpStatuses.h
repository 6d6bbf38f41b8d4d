#pragma once

#include <string>
#include <utility>
#include <vector>

// The status reports of an engine start-up, in the order a host receives them.
inline const std::vector<std::pair<int, std::string>> kStartUpStatuses = {
    {185, "Loading"},
    {204, "Finding Computer Identity"},
    {238, "Initializing SNMP"},
    {127, "Initializing Proxy Settings"},
    {187, "Initializing Client Connection List"},
    {186, "Initializing DNS Cache"},
    {188, "Initializing Prefetch Filters"},
    {189, "Initializing Always Check Filters"},
    {190, "Initializing IP Masks"},
    {191, "Initializing Sites"},
    {141, "Initializing Filter Sites"},
    {142, "Initializing Ad Sites"},
    {192, "Initializing HTTP Cache"},
    {193, "Initializing HTTP Request List"},
    {194, "Opening Listen Socket"},
    {229, "Opening Linkwatch Socket"},
    {195, "Opening Configuration Listen Socket"},
    {196, "Initializing HTTP Prefetch Threads"},
    {197, "Starting Sievemark Load Thread"},
    {198, "Initializing Dialer"},
    {199, "Initializing Scheduler"},
    {137, "Dialer Initialized"},
    {138, "Accepting Connections"},
};

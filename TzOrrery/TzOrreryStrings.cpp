/*
 * Supplies the manager's English texts to the shared string table, from which other code fetches
 * them by id. The texts sit in one constant array that is private to this code, and a single
 * registration call hands the whole array over. Captions, descriptions, menu entries, messages and
 * command prompts all share that array, so they become available together. Registration has to
 * come before the first lookup; CTzOrreryApp::InitInstance does it ahead of building the main
 * window, whose status bar shows one of these texts when help is asked for.
 */
#include "TzOrrery/TzOrreryStrings.h"

#include "platform/core/StringTable.h"

namespace orrery_strings {

namespace {

// Some texts carry a form that their users depend on. A command text has two parts split by a line
// break, a full sentence and then a short label: "Deletes the selected items." and "Delete". An
// ampersand marks the access key, as R in "&Reset". Each %s needs one string argument, and
// kVersionsDiffer takes two in a fixed order, engine first and manager second, so a rewording must
// keep that order. Long texts are built from adjacent literals that join with nothing between
// them, so the blank at the end of a piece is part of the sentence.
constexpr tz::StringEntry kStrings[] = {
    {kCaptionRequests, "Requests"},
    {kCaptionPerformance, "Performance"},
    {kCaptionTzadmin, "Tzadmin"},
    {kCaptionCascadedProxy, "Cascaded Proxy"},
    {kCaptionDialer, "Dialer"},
    {kCaptionBannedSites, "Banned Sites"},
    {kCaptionRequesters, "Requesters"},
    {kCaptionApprovedSites, "Approved Sites"},
    {kAppName, "Corvantile Manager"},
    {kCaptionSievemark, "Sievemark"},
    {kCaptionLogin, "Login"},
    {kCaptionIpRanges, "IP Ranges"},
    {kCaptionDontCacheSites, "Don't Cache Sites"},
    {kCaptionTzfilter, "Tzfilter"},
    {kCaptionAdDatabase, "Ad Database"},
    {kCaptionAdSites, "Ad Sites"},
    {kCaptionSiteFilterSettings, "Site Filter Settings"},
    {kCaptionTzstore, "Tzstore"},
    {kCaptionTzfetch, "Tzfetch"},
    {kCaptionTzmonitor, "Tzmonitor"},
    {kCaptionTzschedule, "Tzschedule"},
    {kCaptionTzblock, "Tzblock"},
    {kDescAdDatabase, "Allows you to define what URLs are considered advertisements."},
    {kDescAdSites, "Allows you to define special advertisement URLs for sites."},
    {kDescApprovedSites, "Allows you to approve specific sites for access."},
    {kDescDontCacheSites, "Allows you to tell Corvantile you don't want a site cached."},
    {kDescBannedSites, "Allows you to ban specific sites from access."},
    {kDescTzadmin, "Allows you to make general Corvantile configuration changes."},
    {kDescTzfetch, "Allows you to define how Tzfetch performs."},
    {kDescTzfilter, "Allows you to increase your Internet performance by eliminating unwanted content."},
    {kDescSiteFilterSettings, "Allows you to define special filtering rules for specific Web sites."},
    {kDescIpRanges, "You may specify IP addresses and IP ranges that are allowed to use Corvantile."},
    {kDescLogin, "Allows you to change login options used to protect your Corvantile configuration."},
    {kDescTzmonitor,
     "Monitors the Corvantile Engine. Allows you to see current connections, current requests, and "
     "performance values."},
    {kDescPerformance,
     "Identifies how much information has been read and requested from the cache vs. the amount of "
     "information requested from the Internet.  Filtered content statistics are also displayed."},
    {kDescCascadedProxy, "If you use a proxy server, enter your proxy server information here."},
    {kDescDialer, "Allows Corvantile to dial your modem to connect to the Internet."},
    {kDescRequests, "Shows the current or active requests that Corvantile is fulfilling."},
    {kDescTzschedule, "Allows you to schedule site downloads."},
    {kDescSievemark, "Allows you to ban access based on a specified content group."},
    {kDescTzstore, "Allows you to configure how Corvantile stores information on your hard disk."},
    {kDescRequesters, "Shows all of the current requesters within the past 5 minutes."},
    {kDescTzblock,
     "Allows you to increase your Internet performance or protect users by eliminating unwanted web sites."},
    {kMenuNewScheduleItem, "&New..."},
    {kMenuScheduleSievemark, "&Schedule Sievemark Download..."},
    {kMenuNewSite, "&New..."},
    {kMenuResetPerformance, "&Reset"},
    {kMenuNewFilterSite, "&New..."},
    {kMenuNewAdSite, "&New..."},
    {kUnableToConnect, "Unable to connect to the Corvantile engine."},
    {kConnectionClosed, "Connection with Corvantile engine has been closed."},
    {kInvalidLogin, "Invalid login.  Please try again."},
    {kVersionsDiffer,
     "The Corvantile Engine and Corvantile Manager version numbers do not match.\nVersion numbers must "
     "match.\n\nYou should reinstall Corvantile and the Corvantile Manager.\n\nCorvantile Engine: "
     "%s\nCorvantile Manager: %s"},
    {kNotConnected, "Not Connected"},
    {kNoHelp, "No help is installed."},
    {kEngineVersion, "Engine Version: %s"},
    {kVersionFormat, "Version %s"},
    {kLoginCaption, "Login to Corvantile Engine"},
    {kOptionsCaption, "Options"},
    {kAboutCaption, "About Corvantile"},
    {kLegalWarning,
     "Warning: this computer program is protected by copyright law and international treaties. "
     "Unauthorized reproduction or distribution of this program, or any portion of it, may result in "
     "severe civil and criminal penalties, and will be prosecuted to the maximum extent possible under "
     "the law."},
    {kCustomizeCaption, "Customize Toolbar"},
    {kMenuCustomizeToolbar, "&Customize Toolbar"},
    {kMenuFlatToolbar, "&Flat Toolbar"},
    {kFrameTitle, "Corvantile"},
    {kMruEntryPrompt, "Connect to this Corvantile Engine."},
    {kCmdDelete, "Deletes the selected items.\nDelete"},
    {kCmdEdit, "Edits the selected item.\nEdit"},
    {kCmdNew, "Creates a new item.\nNew"},
    {kCmdConnect, "Connects to the Corvantile Engine.\nConnect (Ctrl+N)"},
    {kCmdDisconnect, "Disconnects from the Corvantile Engine.\nDisconnect (Ctrl+D)"},
    {kCmdOptions, "Change the options for Corvantile Manager.\nOptions"},
    {kCmdCheckForUpdate, "Check for an Corvantile update.\nCheck for Update"},
    {kCmdHelpSelected, "Shows the help of the selected item.\nHelp with Selected Item (Shift+F1)"},
    {kCmdAlwaysOnTop, "Keeps Corvantile Manager above all other windows.\nAlways on Top"},
    {kCmdHelpOverview, "Shows an overview of Corvantile.\nOverview"},
    {kCmdAbout, "Displays program information, version number and copyright.\nAbout"},
    {kCmdExit, "Quit the application.\nExit"},
    {kCmdHelpTopics, "Lists Help topics.\nHelp Topics (F1)"},
};

}  // namespace

// Passes the array itself, so a new entry in kStrings is registered with no count or list to
// update here. The array has static storage and is never changed, so pointers to its entries stay
// good for the whole run. Entries with the same text, such as the three "&New..." menus, keep
// separate ids, and one can be reworded without touching the others. An id that is declared but
// has no entry in the array gets no text from this call.
void RegisterManagerStrings() {
  tz::RegisterStrings(kStrings);
}

}  // namespace orrery_strings

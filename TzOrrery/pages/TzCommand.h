#pragma once

#include "TzOrrery/pages/PageBasesScope.h"

#include <cstdint>

// Command ids of the main window's menu and toolbar. The frame runs them and hands a page the
// ones that work on what it shows (Edit, New, Delete, the arrange and select commands, the
// pane steps), so that a page needs no frame to know them.
enum TzCommand : int32_t {
  kCmdDelete = 32777,
  kCmdEdit = 32780,
  kCmdNew = 32781,
  kCmdArrangeByName = 32784,
  kCmdArrangeByUrl = 32785,
  kCmdArrangeByLastRun = 32786,
  kCmdArrangeByNextRun = 32787,
  kCmdArrangeByDescription = 32788,
  kCmdArrangeByCreation = 32791,
  kCmdArrangeByLastAccess = 32792,
  kCmdAutoArrange = 32793,
  kCmdSelectAll = 32795,
  kCmdInvertSelection = 32796,
  kCmdConnect = 32797,
  kCmdDisconnect = 32798,
  kCmdOptions = 32801,
  kCmdCheckForUpdate = 32802,
  kCmdHelpSelected = 32804,
  kCmdAlwaysOnTop = 32806,
  kCmdArrangeByStatus = 32807,
  kCmdHelpOverview = 32858,
  kCmdContextMenu = 32919,
  kCmdAbout = 57664,
  kCmdExit = 57665,
  kCmdHelpTopics = 57667,
  kCmdNextPane = 57680,
  kCmdPreviousPane = 57681,
  kCmdToolBar = 59392,
  kCmdStatusBar = 59393,
};

/*
 * Stands in for the engine's settings hooks so that a test can check which actions a settings
 * change caused, and in what order. Action hooks append their name and arguments to calls, while
 * the two link queries answer from public flags and leave no entry.
 */
#pragma once

#include <string>
#include <vector>

#include "engine/control/settings/EngineSettingsHooks.h"

// Records every hook call as a line of text, with the monitor link's state as the test sets it.
class FakeSettingsHooks : public CEngineSettingsHooks {
 public:
  void AddTrayIcon() override { calls.push_back("AddTrayIcon"); }
  void RemoveTrayIcon() override { calls.push_back("RemoveTrayIcon"); }
  bool HasMonitorLink() const override { return hasLink; }
  bool IsMonitorLinkConnected() const override { return linkConnected; }
  void ReplaceProxyListeningSockets(const std::string& acceptIp, int32_t port) override {
    calls.push_back("ReplaceProxyListeningSockets " + acceptIp + ":" + std::to_string(port));
  }
  void ClosePrefetchConnections() override { calls.push_back("ClosePrefetchConnections"); }
  void ApplyDialSettings(const DialEntrySettings& entry, int32_t idle, int32_t redials) override {
    // The entry is not part of the logged text, so it is kept here; a later call overwrites it.
    lastEntry = entry;
    calls.push_back("ApplyDialSettings " + std::to_string(idle) + " " + std::to_string(redials));
  }
  void BroadcastSettingReply(int32_t replyCode, const std::string& name, int32_t value) override {
    calls.push_back("BroadcastSettingReply " + std::to_string(replyCode) + " " + name + " " +
                    std::to_string(value));
  }

  // Both flags start false, so a test has to set them to simulate a link.
  bool hasLink = false;
  bool linkConnected = false;
  DialEntrySettings lastEntry;
  std::vector<std::string> calls;
};

#pragma once

#include "LNM/core/LnmCoreScope.h"

#include <cstdint>
#include <functional>
#include <memory>

// The satellite client's control as the link engine drives it: connect, disconnect and its
// state (0 idle, 1 connecting, 3 connected).
class CDirecPcControl {
 public:
  virtual ~CDirecPcControl() = default;
  virtual int32_t Connect() = 0;
  virtual int32_t Disconnect() = 0;
  virtual int16_t State() = 0;
};

// The link engine's wrapper of the satellite client's control. This system has no such
// client, so the control is absent unless a factory is installed (tests install a scripted
// one); an absent control answers without being touched and the engine dials alone.
class CDirecPC {
 public:
  static constexpr int32_t kNotCreated = static_cast<int32_t>(0x80000000u);

  using Factory = std::function<std::unique_ptr<CDirecPcControl>()>;
  // For every wrapper made from now on; null restores the default (no control).
  static void SetControlFactory(Factory factory);

  CDirecPC();
  CDirecPC(const CDirecPC&) = delete;
  CDirecPC& operator=(const CDirecPC&) = delete;

  bool IsCreated() const { return m_control != nullptr; }
  int32_t Connect() { return m_control ? m_control->Connect() : kNotCreated; }
  int32_t Disconnect() { return m_control ? m_control->Disconnect() : kNotCreated; }
  int16_t State() { return m_control ? m_control->State() : 0; }

 private:
  std::unique_ptr<CDirecPcControl> m_control;
};

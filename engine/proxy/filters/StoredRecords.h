#pragma once

#include "engine/proxy/filters/ProxyFiltersScope.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/records/RecordHandles.h"
#include "common/records/TzObject.h"

// The records of one engine list as managers edit them: each stored record carries its
// handle as its object id. The list that owns them holds its own lock around every call and
// saves its file after an edit; these only do the edit.
template <typename T>
class CStoredRecords {
 public:
  using Sender = std::function<void(int32_t code, uint32_t handle, const CTzObject& record)>;

  std::vector<std::unique_ptr<T>>& Items() { return m_items; }
  const std::vector<std::unique_ptr<T>>& Items() const { return m_items; }

  // Stores the record under a fresh handle; a copy of the stored record.
  std::unique_ptr<T> Add(std::unique_ptr<T> record, CRecordHandles& handles) {
    if (!record) throw std::invalid_argument("no record to add");
    record->SetObjectId(handles.Next());
    auto stored = std::make_unique<T>(*record);
    m_items.push_back(std::move(record));
    return stored;
  }

  // The stored record with the received record's handle takes its fields through `copy`;
  // a copy of it, or null for a handle the list does not hold (0 included).
  std::unique_ptr<T> Modify(const T& received, const std::function<void(const T& from, T& to)>& copy) {
    T* stored = Find(received.GetObjectId());
    if (!stored) return nullptr;
    copy(received, *stored);
    return std::make_unique<T>(*stored);
  }

  // True when a record had the handle; it is gone now.
  bool Remove(uint32_t handle) {
    auto it = Position(handle);
    if (it == m_items.end()) return false;
    m_items.erase(it);
    return true;
  }

  T* Find(uint32_t handle) {
    auto it = Position(handle);
    return it == m_items.end() ? nullptr : it->get();
  }

  void SendAll(int32_t code, const Sender& send) const {
    for (const auto& item : m_items) send(code, item->GetObjectId(), *item);
  }

 private:
  typename std::vector<std::unique_ptr<T>>::iterator Position(uint32_t handle) {
    if (handle == 0) return m_items.end();
    return std::find_if(m_items.begin(), m_items.end(),
                        [handle](const auto& item) { return item->GetObjectId() == handle; });
  }

  std::vector<std::unique_ptr<T>> m_items;
};

#pragma once

#include "engine/control/lists/ControlListsScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "common/records/ObjectMessage.h"
#include "engine/control/lists/ConfigRecordList.h"

// A CConfigRecordList over a list of one record class whose operations are given as
// functions (the lists name them differently: Change or Modify, ForEach or SendAll). Each
// function is called as the interface says; the default pair may be left empty for lists
// without a default record.
template <class Record>
class CRecordListAdapter final : public CConfigRecordList {
 public:
  struct Operations {
    std::function<void(const std::function<void(const Record&)>&)> forEach;
    std::function<std::unique_ptr<Record>(std::unique_ptr<Record>)> add;
    std::function<std::unique_ptr<Record>(const Record&)> change;
    std::function<uint32_t(uint32_t)> remove;
    std::function<std::unique_ptr<Record>()> getDefault;
    std::function<std::unique_ptr<Record>(const Record&)> setDefault;
  };

  CRecordListAdapter(const char* deletedClassName, Operations operations)
      : m_deletedClassName(deletedClassName), m_ops(std::move(operations)) {}

  std::unique_ptr<CTzObject> Receive(std::string_view payload) const override {
    return CObjectMessage::Receive<Record>(payload);
  }
  const char* DeletedClassName() const override { return m_deletedClassName; }

  void ForEach(const Visitor& visit) const override {
    m_ops.forEach([&visit](const Record& record) { visit(record); });
  }
  std::unique_ptr<CTzObject> Add(std::unique_ptr<CTzObject> received) override {
    std::unique_ptr<Record> record(dynamic_cast<Record*>(received.get()));
    if (!record) return nullptr;
    received.release();
    return m_ops.add(std::move(record));
  }
  std::unique_ptr<CTzObject> Change(const CTzObject& received) override {
    const auto* record = dynamic_cast<const Record*>(&received);
    return record ? m_ops.change(*record) : nullptr;
  }
  uint32_t Delete(uint32_t handle) override { return m_ops.remove(handle); }

  std::unique_ptr<CTzObject> GetDefault() const override {
    return m_ops.getDefault ? m_ops.getDefault() : nullptr;
  }
  std::unique_ptr<CTzObject> SetDefault(const CTzObject& received) override {
    const auto* record = dynamic_cast<const Record*>(&received);
    return record && m_ops.setDefault ? m_ops.setDefault(*record) : nullptr;
  }

 private:
  const char* m_deletedClassName;
  Operations m_ops;
};

#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TzOrrery/session/TzView.h"
#include "common/client/TzMessage.h"
#include "common/desktop/MenuItemList.h"
#include "common/records/TzObject.h"

class CTzMachine;

// Node types: they choose a node's page and name its expand setting.
enum TzNodeType : int32_t {
  kNodeRequests = 1,
  kNodePerformance = 4,
  kNodeTzadmin = 6,
  kNodeRequesters = 7,
  kNodeTzfetch = 10,
  kNodeCascadedProxy = 13,
  kNodeTzschedule = 14,
  kNodeTzstore = 18,
  kNodeDialer = 20,
  kNodeSiteList = 25,  // the three site lists share it; their caption ids tell them apart
  kNodeSievemark = 33,
  kNodeLogin = 34,
  kNodeIpRanges = 37,
  kNodeTzblock = 50,
  kNodeSiteFilterSettings = 51,
  kNodeAdDatabase = 52,
  kNodeAdSites = 53,
  kNodeTzmonitor = 65,
  kNodeTzfilter = 70,
};

// One node of an engine's tree. A node owns the records of one engine list (the manager's
// only copy of it, which pages read and point into), turns the engine's messages for that
// list into document hints for the pages, sends its first request when its page is first
// shown, and sends records back to the engine for the pages and dialogs. The node's own copy
// changes only when the engine's answer arrives.
//
// What a node takes is put together from families when the catalogue builds it:
//   values       - a value reply: its name and value are split, and the hint carries it;
//   records      - added (a record whose id the node holds already replaces that record's
//                  contents and raises the change hint), changed (the stored record takes
//                  the new contents; the change hint carries the new record), deleted (the
//                  hint carries the notice and the stored record, which then goes);
//   single record- the hint carries the record, which is then freed.
// A message whose header names an unexpected class, or whose bytes do not hold the record,
// yields no record and no hint.
class CTzMachineItem {
 public:
  using RecordParser = std::function<std::unique_ptr<CTzObject>(const CTzMessage&)>;
  using RecordMaker =
      std::function<std::unique_ptr<CTzObject>(const std::string& title, const std::string& url)>;

  CTzMachineItem(CTzMachine& session, int32_t type, uint32_t captionId, uint32_t imageId,
                 uint32_t descriptionId, int32_t requestCode, bool createdCollapsed = false);
  virtual ~CTzMachineItem();
  CTzMachineItem(const CTzMachineItem&) = delete;
  CTzMachineItem& operator=(const CTzMachineItem&) = delete;

  // Whether URLs may be dropped on the node.
  virtual bool AcceptsUrls() const { return static_cast<bool>(m_urlMaker); }
  // A record per dropped entry (titles and URLs in step), each offered in the node's edit
  // dialog, one after the other; OK sends it with the add code and offers the next, Cancel
  // ends the whole drop. Returns with the first dialog open.
  virtual void AddUrls(const std::vector<std::string>& titles, const std::vector<std::string>& urls);
  // Takes the engine messages that belong to the node.
  virtual void OnMessage(CTzMessage& message);
  // Sends the node's request once (the site lists' 24 once for the three).
  virtual void RequestData();
  virtual void AddMenuItems(CMenuItemList& items) const;
  virtual bool CanCreateNew() const { return AcceptsUrls(); }

  // Record senders (false when the node has no such code or nothing could be sent).
  bool Add(const CTzObject& record);
  bool Change(const CTzObject& record);
  bool Delete(const CTzObject& record);
  // Opens the node's edit dialog over `record` and returns; the user's OK adds it.
  virtual void New(std::unique_ptr<CTzObject> record);

  int32_t GetType() const { return m_type; }
  uint32_t GetImageId() const { return m_imageId; }
  int32_t GetRequestCode() const { return m_requestCode; }
  uint32_t GetDescriptionId() const { return m_descriptionId; }
  bool IsCreatedCollapsed() const { return m_createdCollapsed; }
  const std::string& GetCaption() const { return m_caption; }
  uint32_t GetCaptionId() const { return m_captionId; }
  CTzMachine& GetSession() const { return m_session; }

  CTzMachineItem& AddChild(std::unique_ptr<CTzMachineItem> child);
  size_t GetChildCount() const { return m_children.size(); }
  CTzMachineItem* GetChild(size_t index) const;

  size_t GetRecordCount() const { return m_records.size(); }
  CTzObject* GetRecord(size_t index) const;
  // The record with that object id, or null (records are indexed by id); `index` receives
  // its position.
  CTzObject* FindRecord(uint32_t id, size_t* index = nullptr) const;

  // A node keeps copies of its own code's messages only when its page is a list, which
  // replays them: their text (the header of an object message, at most kMaxKeptText bytes),
  // one per id, at most kMaxKeptMessages (the oldest goes first).
  static constexpr size_t kMaxKeptMessages = 1024;
  static constexpr size_t kMaxKeptText = 1024;
  size_t GetKeptMessageCount() const { return m_kept.size(); }
  const CTzMessage& GetKeptMessage(size_t index) const { return *m_kept.at(index); }

  // The catalogue's building blocks.
  void TakeValues(int32_t replyCode, int32_t hint);
  template <class Record>
  void TakeRecords(int32_t added, int32_t changed, int32_t deleted, int32_t hintAdded, int32_t hintChanged,
                   int32_t hintDeleted) {
    m_recordFamilies.push_back(
        RecordFamily{added, changed, deleted, hintAdded, hintChanged, hintDeleted, &Parse<Record>});
  }
  // The same for a list whose records are of more than one class: `parse` reads them.
  void TakeRecordsWith(RecordParser parse, int32_t added, int32_t changed, int32_t deleted, int32_t hintAdded,
                       int32_t hintChanged, int32_t hintDeleted) {
    m_recordFamilies.push_back(
        RecordFamily{added, changed, deleted, hintAdded, hintChanged, hintDeleted, std::move(parse)});
  }
  template <class Record>
  void TakeSingleRecord(int32_t code, int32_t hint) {
    m_singleFamilies.push_back(SingleFamily{code, hint, &Parse<Record>});
  }
  void SetSendCodes(int32_t add, int32_t change, int32_t remove);
  void AddMenuEntry(int32_t commandId, uint32_t stringId);
  void AcceptUrlsAs(RecordMaker maker) { m_urlMaker = std::move(maker); }

 protected:
  template <class Record>
  static std::unique_ptr<CTzObject> Parse(const CTzMessage& message) {
    return ParseObjectMessage<Record>(message);
  }
  // Whether an added or changed record belongs to this node.
  virtual bool TakesRecord(const CTzObject&) const { return true; }
  // Gives a new record what the node's records always carry, before its dialog runs.
  virtual void PrepareNew(CTzObject&) {}

  void RaiseHint(int32_t hint, const TzHintObject& object);
  void AppendRecord(std::unique_ptr<CTzObject> record);
  void RemoveRecord(size_t index);
  void EmptyRecordsAndKept();
  void SetRequestCode(int32_t code) { m_requestCode = code; }
  bool SendCode(int32_t code);

 private:
  struct RecordFamily {
    int32_t added, changed, deleted;
    int32_t hintAdded, hintChanged, hintDeleted;
    RecordParser parse;
  };
  struct SingleFamily {
    int32_t code, hint;
    RecordParser parse;
  };
  struct ValueFamily {
    int32_t code, hint;
  };

  struct DroppedUrls {
    std::vector<std::string> titles, urls;
  };

  void KeepMessage(const CTzMessage& message);
  // Offers the dropped entries from `index` on: the first that makes a record opens its dialog.
  void OfferDroppedUrl(std::shared_ptr<const DroppedUrls> dropped, size_t index);
  void TakeRecordFamily(const RecordFamily& family, CTzMessage& message);

  // Whether the page of this node's type replays kept messages.
  bool KeepsMessages() const;

  CTzMachine& m_session;
  const int32_t m_type;
  const uint32_t m_imageId;
  int32_t m_requestCode;
  const uint32_t m_descriptionId;
  const bool m_createdCollapsed;
  std::string m_caption;
  const uint32_t m_captionId;
  std::vector<std::unique_ptr<CTzMessage>> m_kept;
  std::vector<std::unique_ptr<CTzMachineItem>> m_children;
  std::vector<std::unique_ptr<CTzObject>> m_records;
  // The records by object id (the id each had when it was stored).
  mutable std::unordered_map<uint32_t, CTzObject*> m_recordIndex;

  std::vector<ValueFamily> m_valueFamilies;
  std::vector<RecordFamily> m_recordFamilies;
  std::vector<SingleFamily> m_singleFamilies;
  int32_t m_addCode = 0;
  int32_t m_changeCode = 0;
  int32_t m_deleteCode = 0;
  std::vector<CMenuItemDesc> m_menuEntries;
  RecordMaker m_urlMaker;
};
